// The command line of kiv: which command, its ids and its switches. Shapes
// are checked here; ids are checked for safety here too, so a refused
// command line touches nothing.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace kiv {

struct CommandLine {
    // "setup", "stop", ..., or "live commune", "live psyche-download",
    // "live signoff".
    std::string command;
    std::vector<std::string> args;  // positional arguments, in order
    bool all = false;               // stop --all
    bool deferred = false;          // send --deferred
    bool setup = false;             // poll --setup
    bool once = false;              // poll --once
};

// The arguments do not fit any command: print `usage` on stderr, exit 2.
struct UsageError {
    std::string message;
    std::string usage;
};

// An id that could change what a path means: print the message, exit 2.
struct BadId {
    std::string message;
};

// help, --help or -h: print the usage text on stdout, exit 0.
struct HelpRequest {};

using ParseResult = std::variant<CommandLine, UsageError, BadId, HelpRequest>;

// Parses argv[1..]; `args` excludes the program name.
ParseResult parse_command_line(const std::vector<std::string>& args);

// The full usage text, beginning "Usage: kiv <command> ...".
const std::string& usage_text();

// The usage text of the live command group.
const std::string& live_usage_text();

}  // namespace kiv
