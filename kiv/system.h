// What kiv asks of the system besides files and sockets: its arguments and
// environment as UTF-8 text, its process id, the calendar, and which names a
// directory of the system can hold. One file per system (system_posix.cpp,
// system_windows.cpp).
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// Prepares the process before anything else runs: a reader that went away
// shows up as a failed write, never as a signal.
void prepare_process();

// The arguments after the program name, as UTF-8 text.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// The value of an environment variable; nullopt when unset or empty.
std::optional<std::string> env_value(const char* name);

// The user's home directory as the system names it in the environment
// (HOME; on Windows HOME, else USERPROFILE); nullopt when unset.
std::optional<std::string> user_home();

long long process_id();

// `when` as a calendar time in UTC.
std::tm utc_time(std::time_t when);

// Why the system cannot keep `id` as the name of a directory of its own
// (beyond what is refused everywhere), or nullopt when it can.
std::optional<std::string> system_name_problem(std::string_view id);

}  // namespace kiv
