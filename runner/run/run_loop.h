// Runs the selected cases on worker threads and reports every event to one
// report writer, from the calling thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runner/case/case_descriptor.h"
#include "runner/report/report_writer.h"
#include "runner/run/joining_thread.h"
#include "runner/run/run_settings.h"

namespace nk {

struct RunLoopConfig {
    std::size_t workers = 1;
    // A case still running this long after its start is reported once as
    // running long (multi-worker runs only).
    std::chrono::milliseconds running_long_after = std::chrono::seconds(60);
    // Starts `work` on a new thread. Returns no thread when the system's
    // thread limit is reached (the case then runs on the run loop's own
    // thread); any other failure throws std::system_error. Replaceable for
    // tests; the default starts a JoiningThread.
    std::function<std::optional<JoiningThread>(std::function<void()> work)> start_thread;
    // Set for runs whose report must end as a whole document even when the
    // run is interrupted. `watch_interrupt` receives, before the run starts,
    // the run's stop routine, which may be called from any thread: from
    // then on no case starts, results that arrive later are dropped, the
    // results that had arrived are reported, and run_finished is called with
    // the summary marked interrupted. `after_interrupted_report` is then
    // called on the run loop's thread (in the suite it does not return:
    // the process ends by the signal). A run that ends uninterrupted calls
    // `watch_interrupt` again with an empty routine.
    std::function<void(std::function<void()> stop)> watch_interrupt;
    std::function<void()> after_interrupted_report;
    // Whether a stopped run still calls run_finished before
    // `after_interrupted_report` (the document formats); otherwise the
    // report ends where it is.
    bool summary_when_interrupted = true;
    // The captured text of each case reaches the writers with what a
    // terminal would act on escaped (text/escape.h, terminal_safe): for a
    // report that goes to a terminal.
    bool escape_controls = false;
};

// Runs `cases` (already selected and ordered) and returns true when no case
// failed. `table_size` gives the filtered-out count. Writer errors propagate
// as IoError, after every started case thread has been joined. `run_start`
// is taken just before the cases were selected.
bool run_cases(std::span<const CaseDescriptor> cases, std::size_t table_size, const RunSettings& settings,
               ReportWriter& writer, const RunLoopConfig& config, std::chrono::steady_clock::time_point run_start);

// Lists `cases` (already selected) through the writer.
void list_cases(std::span<const CaseDescriptor> cases, ReportWriter& writer);

// Runs one case body on the current thread as a case thread does: named after
// the case, output captured when `capture` is set, failures caught.
struct CaseRun {
    CaseResult result;
    std::string captured;
    std::optional<Seconds> duration;
};
CaseRun run_one_case(const CaseDescriptor& descriptor, const RunSettings& settings);

}  // namespace nk
