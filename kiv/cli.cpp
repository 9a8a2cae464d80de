/*
 * Turns the argument words into one ParseResult and leaves printing and exit codes to the caller.
 * An ordinary command is looked up in a table, its words are split into switches and positionals,
 * and the positionals are counted. The live group has its own parser, because its subcommands read
 * their words differently. Except for live commune, an accepted command line passes through
 * finish, which checks the ids last, so a usage error is reported before a bad id.
 */
#include "kiv/cli.h"

#include <optional>

#include "kiv/ids.h"

namespace kiv {
namespace {

// Which switches and how many positional ids each command takes.
struct Shape {
    const char* name;
    std::size_t min_args;
    std::size_t max_args;
    std::vector<std::string> switches;
};

// Built on the first call and never changed, so the pointers find_shape hands out stay valid until
// the program ends.
const std::vector<Shape>& shapes() {
    static const std::vector<Shape> table = {
        {"setup", 1, 1, {}},
        {"stop", 0, 1, {"--all"}},
        {"list", 0, 0, {}},
        {"deliver", 1, 2, {}},
        {"send", 1, 2, {"--deferred"}},
        {"reply", 1, 2, {}},
        {"poll", 1, 1, {"--setup", "--once"}},
        {"session-resume", 0, 0, {}},
        {"cleanup-session", 0, 0, {}},
        {"reboot", 0, 1, {}},
    };
    return table;
}

const Shape* find_shape(const std::string& name) {
    for (const Shape& shape : shapes()) {
        if (name == shape.name) return &shape;
    }
    return nullptr;
}

// A bare "--" and single-dash words such as "-x" are not switches; they count as positionals and
// meet the id check.
bool is_switch(const std::string& arg) { return arg.size() > 2 && arg.compare(0, 2, "--") == 0; }

// Stops at the first bad id, so one message is reported even when several are wrong. An empty list
// passes.
std::optional<BadId> check_ids(const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
        if (auto problem = id_problem(id)) {
            return BadId{"kiv: refusing id '" + shown_id(id) + "': " + *problem + "\n"};
        }
    }
    return std::nullopt;
}

ParseResult usage_error(std::string message) { return UsageError{std::move(message), usage_text()}; }

ParseResult live_usage_error(std::string message) {
    return UsageError{std::move(message), live_usage_text()};
}

// The ids come apart from the line because they can differ from line.args, as they do for signoff.
ParseResult finish(CommandLine line, const std::vector<std::string>& ids) {
    if (auto bad = check_ids(ids)) return *bad;
    return line;
}

// Expects args[0] to be "live". Switches have no meaning here: a word such as "--all" stays in
// args as text or as an id.
ParseResult parse_live(const std::vector<std::string>& args) {
    if (args.size() < 2) return live_usage_error("kiv live: missing subcommand");
    const std::string& sub = args[1];
    std::vector<std::string> rest(args.begin() + 2, args.end());
    CommandLine line;
    line.command = "live " + sub;
    line.args = rest;
    // Skips finish because the words may be prose; run_live_commune applies id_problem itself
    // while it looks for the perch.
    if (sub == "commune") {
        // Any words: the one naming a perch is the id, the others are text.
        return line;
    }
    if (sub == "psyche-download") {
        if (rest.size() > 1) return live_usage_error("kiv live psyche-download: too many arguments");
        return finish(line, rest);
    }
    if (sub == "signoff") {
        // Only this copy loses the leading true or false; line.args keeps it for run_live_signoff
        // to read. `live signoff true a` checks {a} but returns {true, a}.
        std::vector<std::string> ids = rest;
        if (!ids.empty() && (ids[0] == "true" || ids[0] == "false")) ids.erase(ids.begin());
        if (ids.size() > 1) return live_usage_error("kiv live signoff: too many arguments");
        return finish(line, ids);
    }
    return live_usage_error("kiv live: unknown subcommand '" + sub + "'");
}

}  // namespace

ParseResult parse_command_line(const std::vector<std::string>& args) {
    if (args.empty()) return usage_error("kiv: missing command");
    const std::string& word = args[0];
    if (word == "help" || word == "--help" || word == "-h") return HelpRequest{};
    // Must come before the table lookup, which has no "live" row and would report an unknown
    // command.
    if (word == "live") return parse_live(args);

    const Shape* shape = find_shape(word);
    if (shape == nullptr) return usage_error("kiv: unknown command '" + word + "'");

    CommandLine line;
    line.command = word;
    // Switches may stand anywhere after the command: `send --deferred a b` and `send a b
    // --deferred` parse alike.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!is_switch(arg)) {
            line.args.push_back(arg);
            continue;
        }
        bool known = false;
        for (const std::string& s : shape->switches) known = known || s == arg;
        if (!known) return usage_error("kiv " + word + ": unknown option '" + arg + "'");
        // A new switch needs its table entry and a line here; with the entry alone it would be
        // accepted and have no effect.
        if (arg == "--all") line.all = true;
        if (arg == "--deferred") line.deferred = true;
        if (arg == "--setup") line.setup = true;
        if (arg == "--once") line.once = true;
    }

    std::size_t count = line.args.size();
    if (word == "stop") {
        // Either one id or --all, never both, never neither.
        if (line.all == (count == 1)) return usage_error("kiv stop: give one id or --all");
    } else if (count < shape->min_args || count > shape->max_args) {
        return usage_error("kiv " + word + ": wrong number of arguments");
    }
    // Keep passing line as a copy: moving it could empty line.args, which the second parameter
    // refers to, before the ids are checked.
    return finish(line, line.args);
}

const std::string& usage_text() {
    static const std::string text =
        "Usage: kiv <command> [arguments]\n"
        "\n"
        "Commands:\n"
        "  setup ID                        register the perch ID\n"
        "  stop ID | stop --all            end the listener of ID, or of every perch\n"
        "  list                            show every perch\n"
        "  deliver TARGET [FROM]           hand the message on stdin to TARGET\n"
        "  send TARGET [FROM] [--deferred] queue the message on stdin for TARGET;\n"
        "                                  without --deferred also wake its listener\n"
        "  reply TARGET [YOUR_ID]          answer the newest message from TARGET\n"
        "  poll ID [--setup] [--once]      listen for messages to ID and print them\n"
        "  session-resume                  print the ids of the perches to resume\n"
        "  cleanup-session                 forget listeners that no longer run\n"
        "  reboot [ID]                     restart the perch ID\n"
        "  live commune [ID] [TEXT...]     note text (and stdin) in your perch\n"
        "  live psyche-download [ID]       print the notes of your perch\n"
        "  live signoff [true|false] [ID]  end your listener; true also leaves\n"
        "\n"
        "Your own id, when left out, comes from KIV_SESSION_ID or from\n"
        "~/.claude/LIVE_AGENT_IDS.json. Messages go on standard input.\n";
    return text;
}

// Repeats the live rows of usage_text, so a change to one belongs in both.
const std::string& live_usage_text() {
    static const std::string text =
        "Usage: kiv live <subcommand> [arguments]\n"
        "\n"
        "  live commune [ID] [TEXT...]     note text (and stdin) in your perch\n"
        "  live psyche-download [ID]       print the notes of your perch\n"
        "  live signoff [true|false] [ID]  end your listener; true also leaves\n";
    return text;
}

}  // namespace kiv
