#include "kiv/perch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "kiv/ids.h"
#include "kiv/output.h"
#include "kiv/perch_record.h"

namespace kiv {

Perch::Perch(std::string root, std::string id)
    : root_(std::move(root)), dir_(join(join(root_, "kivyard"), id)), id_(std::move(id)) {}

bool Perch::open() const {
    if (*fd_) return true;
    Fd root = open_dir(root_);
    if (!root) return false;
    Fd yard = open_dir_at(root.get(), "kivyard", join(root_, "kivyard"));
    if (!yard) return false;
    Fd perch = open_dir_at(yard.get(), id_, dir_);
    if (!perch) return false;
    *fd_ = std::move(perch);
    return true;
}

int Perch::fd() const {
    if (!open()) throw SystemError{"no perch directory " + dir_};
    return fd_->get();
}

bool Perch::exists() const { return open(); }

Fd Perch::open_part(const std::string& name, bool create) const {
    if (create) return make_dir_at(fd(), name, shown(name));
    return open_dir_at(fd(), name, shown(name));
}

std::optional<ToolHome> ToolHome::from_environment() {
    if (auto home = env_value("YZK_HOME")) return ToolHome(*home);
    if (auto user = env_value("HOME")) return ToolHome(join(*user, ".yzk"));
    return std::nullopt;
}

Perch ToolHome::perch(const std::string& id) const { return Perch(root_, id); }

std::vector<std::string> ToolHome::perch_ids() const {
    std::vector<std::string> ids;
    Fd root = open_dir(root_);
    if (!root) return ids;
    Fd yard = open_dir_at(root.get(), "kivyard", this->yard());
    if (!yard) return ids;
    for (std::string& name : list_dir(yard.get())) {
        if (id_problem(name)) continue;
        struct stat st;
        if (::fstatat(yard.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            to_stderr("kiv: ignoring " + join(this->yard(), name) +
                      ": a symbolic link; kiv does not follow links inside its tool home\n");
            continue;
        }
        if (S_ISDIR(st.st_mode)) ids.push_back(std::move(name));
    }
    return ids;
}

void create_perch(const ToolHome& home, const Perch& perch) {
    make_dir(home.root());
    Fd root = open_dir(home.root());
    if (!root) throw SystemError{"cannot open " + home.root()};
    Fd yard = make_dir_at(root.get(), "kivyard", home.yard());
    *perch.fd_ = make_dir_at(yard.get(), perch.id(), perch.dir());
    for (const char* part : {"inbox", "received"}) (void)perch.open_part(part, true);
    if (!read_record(perch)) write_record(perch, fresh_record(perch.id()));
    Fd ready = open_at(perch.fd(), "ready", O_WRONLY | O_CREAT, perch.shown("ready"));
    if (!ready) throw_errno("cannot create " + perch.shown("ready"), errno);
}

std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

}  // namespace kiv
