// The live command group, used by the agent host: commune, psyche-download
// and signoff, each acting on the caller's own perch.
#include <algorithm>
#include <cctype>
#include <string>

#include "kiv/cli.h"
#include "kiv/commands.h"
#include "kiv/faults.h"
#include "kiv/fs.h"
#include "kiv/identity.h"
#include "kiv/ids.h"
#include "kiv/limits.h"
#include "kiv/listener_control.h"
#include "kiv/perch_record.h"
#include "kiv/output.h"

namespace kiv {
namespace {

std::optional<Perch> existing_perch(const std::string& id) {
    auto home = ToolHome::from_environment();
    if (!home || id_problem(id)) return std::nullopt;
    Perch perch = home->perch(id);
    if (!perch.exists()) return std::nullopt;
    return perch;
}

int no_own_perch(const std::string& id) {
    to_stderr("NO_PERCH:" + id + "\nkiv: " + id + " has no perch; run `kiv setup " + id + "` first\n");
    return 1;
}

// Standard input, unless it is a terminal nobody is typing into.
// At most as much as a message may hold: a note is one.
std::string read_stdin_text() {
    if (stdin_is_terminal()) return {};
    auto text = read_stdin_at_most(max_body_bytes);
    if (!text) throw_error("cannot read standard input", last_error());
    if (text->size() > max_body_bytes) {
        throw SystemError{"the note on standard input is larger than " + std::to_string(max_body_bytes) +
                          " bytes (1 MiB); nothing was noted"};
    }
    return *text;
}

// Copies the notes to standard output piece by piece: they grow with
// every note and are never held whole.
bool print_notes(const Perch& perch) {
    Fd fd = open_at(perch.handle(), "notes", Access::read, perch.shown("notes"));
    if (!fd) {
        int err = last_error();
        if (is_missing(err)) return true;
        throw_error("cannot open " + perch.shown("notes"), err);
    }
    for (;;) {
        auto piece = read_at_most(fd, 65535);
        if (!piece) throw_error("cannot read " + perch.shown("notes"), last_error());
        if (piece->empty()) return true;
        if (!to_stdout(*piece)) return false;
    }
}

void append_note(const Perch& perch, const std::string& text) {
    // Appended piece by piece: g++ 12 at -O3 takes "[" + ... for an
    // overlapping copy (a false -Wrestrict).
    std::string entry = "[";
    entry += utc_now();
    entry += "] ";
    entry += text;
    if (entry.back() != '\n') entry.push_back('\n');
    const std::string notes = perch.shown("notes");
    Fd fd = open_at(perch.handle(), "notes", Access::append_create, notes);
    if (!fd) throw_error("cannot open " + notes, last_error());
    if (!write_all(fd, entry)) throw_error("cannot write " + notes, last_error());
}

}  // namespace

int run_live_commune(const CommandLine& line) {
    KIV_FAULT_IF("commune_usage") {
        to_stderr("Usage: kiv live commune [ID] [TEXT...]\n");
        return 2;
    }
    KIV_FAULT_IF("commune_lower_usage") {
        to_stderr("usage: kiv live commune [ID] [TEXT...]\n");
        return 2;
    }
    // The first word that names a perch is the id; the other words are text.
    std::optional<Perch> perch;
    std::string text;
    for (const std::string& word : line.args) {
        if (!perch && (perch = existing_perch(word))) continue;
        if (!text.empty()) text.push_back(' ');
        text += word;
    }
    if (!perch) {
        auto own = resolve_own_id();
        if (!own) return resolution_error("kiv live commune YOUR_ID [TEXT...]");
        perch = existing_perch(*own);
        if (!perch) return no_own_perch(*own);
    }
    std::string input = read_stdin_text();
    if (!input.empty()) {
        if (!text.empty()) text.push_back('\n');
        text += input;
    }
    if (text.empty()) {
        to_stderr("kiv live commune: nothing to note; give text as words or on standard input\n");
        return 1;
    }
    append_note(*perch, text);
    to_stderr("COMMUNED:" + perch->id() + "\n");
    return 0;
}

int run_live_psyche_download(const CommandLine& line) {
    std::optional<std::string> own = line.args.empty() ? resolve_own_id() : line.args[0];
    if (!own) {
        int status = resolution_error("kiv live psyche-download YOUR_ID");
        KIV_FAULT_IF("psyche_exit_0") { status = 0; }
        KIV_FAULT_IF("psyche_usage") { to_stderr(live_usage_text()); }
        return status;
    }
    auto perch = existing_perch(*own);
    if (!perch) return no_own_perch(*own);
    return print_notes(*perch) ? 0 : 1;
}

int run_live_signoff(const CommandLine& line) {
    std::vector<std::string> args = line.args;
    bool leave = false;
    if (!args.empty() && (args[0] == "true" || args[0] == "false")) {
        leave = args[0] == "true";
        args.erase(args.begin());
    }
    std::optional<std::string> own = args.empty() ? resolve_own_id() : args[0];
    if (!own) {
        KIV_FAULT_IF("signoff_usage_only") {
            to_stderr(live_usage_text());
            return 1;
        }
        int status = resolution_error("kiv live signoff [true|false] YOUR_ID");
        KIV_FAULT_IF("signoff_usage") { to_stderr(live_usage_text()); }
        return status;
    }
    auto perch = existing_perch(*own);
    if (!perch) return no_own_perch(*own);
    if (stop_listener(*perch) == StopOutcome::unreachable) {
        to_stderr("kiv: the listener of " + *own + " does not answer; it was not stopped\n");
        return 1;
    }
    // Leaving withdraws the perch's presence; its messages stay queued.
    if (leave) remove_file_at(perch->handle(), "ready", perch->shown("ready"));
    to_stderr("SIGNED_OFF:" + *own + "\n");
    return 0;
}

}  // namespace kiv
