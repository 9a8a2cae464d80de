#include "kiv/perch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "kiv/fs.h"
#include "kiv/ids.h"
#include "kiv/perch_record.h"

namespace kiv {

bool Perch::exists() const { return is_directory(dir_); }

std::optional<ToolHome> ToolHome::from_environment() {
    if (auto home = env_value("YZK_HOME")) return ToolHome(*home);
    if (auto user = env_value("HOME")) return ToolHome(join(*user, ".yzk"));
    return std::nullopt;
}

Perch ToolHome::perch(const std::string& id) const { return Perch(join(yard(), id), id); }

std::vector<std::string> ToolHome::perch_ids() const {
    std::vector<std::string> ids;
    for (std::string& name : list_dir(yard())) {
        if (id_problem(name)) continue;
        if (is_directory(join(yard(), name))) ids.push_back(std::move(name));
    }
    return ids;
}

void create_perch(const ToolHome& home, const Perch& perch) {
    for (const std::string& dir : {home.root(), home.yard(), perch.dir(), perch.inbox(), perch.received()}) {
        make_dir(dir);
    }
    if (!read_record(perch)) write_record(perch, fresh_record(perch.id()));
    int fd = ::open(perch.ready_file().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw_errno("cannot create " + perch.ready_file(), errno);
    ::close(fd);
}

std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

}  // namespace kiv
