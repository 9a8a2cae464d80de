/*
 * Locates the tool home and opens or creates the perches in it, each directory relative to the
 * handle of the one above. A perch keeps its opened directory, which handle() and exists() fill on
 * first use and create_perch sets itself; work on the perch's parts then goes through that handle.
 */
#include "kiv/perch.h"

#include "kiv/ids.h"
#include "kiv/output.h"
#include "kiv/perch_record.h"
#include "kiv/system.h"

namespace kiv {

// Relies on the order of the fields: `dir_` is built from the finished `root_` and from `id`
// before that is moved into `id_`.
Perch::Perch(std::string root, std::string id)
    : root_(std::move(root)), dir_(join(join(root_, "kivyard"), id)), id_(std::move(id)) {}

// A failed attempt leaves the cache empty, so a perch created later is found by the next call.
bool Perch::open() const {
    if (*dir_handle_) return true;
    Dir root = open_dir(root_);
    if (!root) return false;
    Dir yard = open_dir_at(root, "kivyard", join(root_, "kivyard"));
    if (!yard) return false;
    Dir perch = open_dir_at(yard, id_, dir_);
    if (!perch) return false;
    *dir_handle_ = std::move(perch);
    return true;
}

const Dir& Perch::handle() const {
    if (!open()) throw SystemError{"no perch directory " + dir_};
    return *dir_handle_;
}

bool Perch::exists() const { return open(); }

// handle() raises when the perch itself is missing, so an empty result speaks of the part alone.
Dir Perch::open_part(const std::string& name, bool create) const {
    if (create) return make_dir_at(handle(), name, shown(name));
    return open_dir_at(handle(), name, shown(name));
}

std::optional<ToolHome> ToolHome::from_environment() {
    if (auto home = env_value("YZK_HOME")) return ToolHome(*home);
    if (auto user = user_home()) return ToolHome(join(*user, ".yzk"));
    return std::nullopt;
}

Perch ToolHome::perch(const std::string& id) const { return Perch(root_, id); }

std::vector<std::string> ToolHome::perch_ids() const {
    std::vector<std::string> ids;
    Dir root = open_dir(root_);
    if (!root) return ids;
    Dir yard = open_dir_at(root, "kivyard", this->yard());
    if (!yard) return ids;
    for (std::string& name : list_dir(yard)) {
        // Names that cannot be ids are passed over silently, before the link check, so a link with
        // such a name gives no warning.
        if (id_problem(name)) continue;
        EntryKind kind = entry_kind_at(yard, name);
        if (kind == EntryKind::link) {
            to_stderr("kiv: ignoring " + join(this->yard(), name) +
                      ": a symbolic link; kiv does not follow links inside its tool home\n");
            continue;
        }
        if (kind == EntryKind::directory) ids.push_back(std::move(name));
    }
    return ids;
}

// The handle is stored before the parts are made, because open_part and the record go through it.
// `ready` comes last, so a failure in an earlier step does not register a new perch.
void create_perch(const ToolHome& home, const Perch& perch) {
    make_dir(home.root());
    Dir root = open_dir(home.root());
    if (!root) throw SystemError{"cannot open " + home.root()};
    Dir yard = make_dir_at(root, "kivyard", home.yard());
    *perch.dir_handle_ = make_dir_at(yard, perch.id(), perch.dir());
    for (const char* part : {"inbox", "received"}) (void)perch.open_part(part, true);
    if (!read_record(perch)) write_record(perch, fresh_record(perch.id()));
    // Nothing is written into the file; its presence is what counts.
    Fd ready = open_at(perch.handle(), "ready", Access::write_create, perch.shown("ready"));
    if (!ready) throw_error("cannot create " + perch.shown("ready"), last_error());
}

}  // namespace kiv
