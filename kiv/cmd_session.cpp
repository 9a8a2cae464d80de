// session-resume and cleanup-session: the agent host's session upkeep.
#include <string>

#include "kiv/commands.h"
#include "kiv/faults.h"
#include "kiv/fs.h"
#include "kiv/listener_file.h"
#include "kiv/output.h"
#include "kiv/perch_record.h"

namespace kiv {

int run_session_resume(const CommandLine&) {
    KIV_FAULT_IF("resume_exit_1") { return 1; }
    auto home = ToolHome::from_environment();
    std::string lines;
    if (home) {
        for (const std::string& id : home->perch_ids()) {
            // A perch without a readable record does not count as a worker, so it is still listed.
            auto record = read_record(home->perch(id));
            // Worker perches belong to a task, not to the session.
            bool worker = record && record->is_worker();
            bool listed = !worker;
            KIV_FAULT_IF("resume_include_worker") { listed = true; }
            KIV_FAULT_IF("resume_only_worker") { listed = worker; }
            if (listed) lines += id + "\n";
        }
    }
    bool to_err = false;
    KIV_FAULT_IF("resume_stderr") { to_err = true; }
    if (to_err) {
        to_stderr(lines);
        return 0;
    }
    // No home or no matching perch gives empty output with status 0; only a failed write gives 1.
    return to_stdout(lines) ? 0 : 1;
}

int run_cleanup_session(const CommandLine&) {
    auto home = ToolHome::from_environment();
    int removed = 0;
    if (home) {
        for (const std::string& id : home->perch_ids()) {
            Perch perch = home->perch(id);
            auto listed = read_record(perch);
            bool recorded_listener = listed && listed->state == "listener";
            // Either trace is enough to go on: a listener file, or a record whose state is still
            // "listener". A perch with neither is skipped.
            if (!read_listener(perch) && !recorded_listener) continue;
            if (listener_running(perch)) continue;
            // A free lock proves that no listener runs: the record is stale.
            Fd lock = try_lock_listener(perch);
            // A listener may have started since the check above; without the lock the perch is
            // left alone.
            if (!lock) continue;
            withdraw_listener(perch);
            // Read again now that the lock is held, because the copy read before it may be out of
            // date and writing that back could undo a newer change.
            auto record = read_record(perch);
            if (record && record->state == "listener") {
                record->state = "ready";
                write_record(perch, *record);
            }
            // Counts perches, not files: one with both a listener file and a stale state adds 1.
            ++removed;
        }
    }
    if (removed > 0) to_stderr("kiv: removed " + std::to_string(removed) + " stale listener record(s)\n");
    KIV_FAULT_IF("cleanup_exit_1") { return 1; }
    return 0;
}

}  // namespace kiv
