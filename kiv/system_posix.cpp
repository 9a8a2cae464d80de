// The system on POSIX: arguments and environment are bytes, and every name
// without a '/' or a NUL can name a directory.
#include "kiv/system.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace kiv {

void prepare_process() { std::signal(SIGPIPE, SIG_IGN); }

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

std::optional<std::string> user_home() { return env_value("HOME"); }

long long process_id() { return ::getpid(); }

std::tm utc_time(std::time_t when) {
    std::tm tm{};
    ::gmtime_r(&when, &tm);
    return tm;
}

std::optional<std::string> system_name_problem(std::string_view) { return std::nullopt; }

}  // namespace kiv
