// setup, stop, list and reboot: registering perches and ending listeners.
#include <string>

#include "kiv/commands.h"
#include "kiv/faults.h"
#include "kiv/fs.h"
#include "kiv/identity.h"
#include "kiv/ids.h"
#include "kiv/listener_control.h"
#include "kiv/listener_file.h"
#include "kiv/output.h"
#include "kiv/perch_record.h"
#include "kiv/spool.h"
#include "kiv/system.h"

namespace kiv {
namespace {

void stop_token(const std::string& token) {
    bool to_out = false;
    KIV_FAULT_IF("stop_token_stdout") { to_out = true; }
    if (to_out) {
        (void)to_stdout(token);
    } else {
        to_stderr(token);
    }
}

// Stops the perch's listener; false (with a message) when it did not answer.
bool stop_one(const Perch& perch) {
    // Every outcome but unreachable counts as success, so a caller that needs to know whether a
    // listener was there must look before calling.
    if (stop_listener(perch) != StopOutcome::unreachable) return true;
    to_stderr("kiv: the listener of " + perch.id() + " does not answer; it was not stopped\n");
    return false;
}

// Registers the perch; a perch with a running listener keeps its record, a
// new session id from KIV_SESSION_ID is taken over.
void register_perch(const ToolHome& home, const Perch& perch) {
    create_perch(home, perch);
    // Read after create_perch so that a newly made perch is covered too. Without a readable record
    // nothing is written here, and an unchanged session id causes no rewrite.
    auto record = read_record(perch);
    auto session = session_from_environment();
    if (record && session && record->session_id != *session) {
        record->session_id = *session;
        write_record(perch, *record);
    }
}

}  // namespace

// For commands that cannot work without a tool home. run_stop and run_list call from_environment
// themselves, because for them a missing home just means there is nothing to stop or list.
ToolHome require_tool_home() {
    auto home = ToolHome::from_environment();
    if (!home) throw SystemError{"cannot find the tool home: set YZK_HOME or HOME"};
    return *home;
}

int run_setup(const CommandLine& line) {
    (void)session_from_environment();  // refused before anything is made
    ToolHome home = require_tool_home();
    Perch perch = home.perch(line.args[0]);
    register_perch(home, perch);
    KIV_FAULT_IF("setup_no_ready") { remove_file_at(perch.handle(), "ready", perch.shown("ready")); }
    to_stderr("READY:" + perch.id() + "\n");
    KIV_FAULT_IF("setup_exit_2") { return 2; }
    return 0;
}

int run_stop(const CommandLine& line) {
    auto home = ToolHome::from_environment();
    if (!line.all) {
        const std::string& id = line.args[0];
        // Without a tool home the stop still succeeds and prints its token; only a listener that
        // does not answer gives status 1.
        if (home && !stop_one(home->perch(id))) return 1;
        stop_token("STOPPED:" + id + "\n");
        return 0;
    }
    // One failure does not end the loop. If a and c stop but b does not answer, the output has
    // STOPPED:a and STOPPED:c, no STOPPED:all, and the status is 1.
    bool all_stopped = true;
    if (home) {
        for (const std::string& id : home->perch_ids()) {
            Perch perch = home->perch(id);
            // Looked up before the stop, since afterwards the listener may be gone; perches that
            // had none are passed over without a token.
            bool listening = live_listener(perch).has_value();
            if (!stop_one(perch)) {
                all_stopped = false;
            } else if (listening) {
                stop_token("STOPPED:" + id + "\n");
            }
        }
    }
    if (!all_stopped) return 1;
    stop_token("STOPPED:all\n");
    KIV_FAULT_IF("stop_all_exit_1") { return 1; }
    return 0;
}

int run_list(const CommandLine&) {
    auto home = ToolHome::from_environment();
    std::string lines;
    if (home) {
        for (const std::string& id : home->perch_ids()) {
            Perch perch = home->perch(id);
            auto record = read_record(perch);
            // One tab-separated row per perch, such as "bob", "ready", "idle", "2 queued". A perch
            // whose record cannot be read still gets its row, with "unknown" as the state.
            lines += id + "\t" + (record ? shown_id(record->state) : std::string("unknown")) + "\t" +
                     (live_listener(perch) ? "listening" : "idle") + "\t" +
                     std::to_string(queued_count(perch)) + " queued\n";
        }
    }
    // Reached both without a tool home and with a home that has no perches; the notice goes to
    // standard error and the status stays 0.
    if (lines.empty()) {
        KIV_FAULT_IF("list_stdout_newline") { (void)to_stdout("\n"); }
        to_stderr("No kivs.\n");
        return 0;
    }
    return to_stdout(lines) ? 0 : 1;
}

int run_reboot(const CommandLine& line) {
    (void)session_from_environment();  // refused before anything is touched
    std::optional<std::string> own = line.args.empty() ? resolve_own_id() : line.args[0];
    if (!own) return resolution_error("kiv reboot YOUR_ID");
    ToolHome home = require_tool_home();
    Perch perch = home.perch(*own);
    // The listener must be stopped before the record is rewritten below; if it does not answer,
    // the command ends with the record untouched.
    if (!stop_one(perch)) return 1;
    register_perch(home, perch);
    // register_perch may leave no readable record, so a fresh one stands in and the write below
    // always has something to store.
    auto record = read_record(perch).value_or(fresh_record(perch.id()));
    // A worker keeps its state through a reboot; any other perch goes back to ready, whatever
    // state it was in.
    if (!record.is_worker()) record.state = "ready";
    record.pid = process_id();
    record.started = utc_now();
    write_record(perch, record);
    to_stderr("REBOOTED:" + perch.id() + "\n");
    return 0;
}

}  // namespace kiv
