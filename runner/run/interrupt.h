// Ending a run early on SIGINT, SIGTERM, SIGHUP or SIGQUIT: one thread takes those
// signals with sigwait, runs the registered clean-up hooks, and then ends the
// process by the same signal, so a shell sees the status it expects. The
// hooks are registered with on_interrupt (runner/case/interrupt_hooks.h).
// On Windows Ctrl+C, Ctrl+Break and the closing of the console do the same
// (interrupt_windows.cpp), and the process ends as Ctrl+C ends it.
#pragma once

#include <chrono>
#include <functional>

#include "runner/case/interrupt_hooks.h"

namespace nk {

// Blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT in the calling thread and starts the
// thread that waits for them. Call it in main before any other thread
// starts, so that every thread inherits the mask and only the signal thread
// takes them. A signal that the suite was started with ignored (nohup, a
// background job) stays ignored. Without a signal thread (none can be
// started) the signals keep their default action.
void start_interrupt_service();

// Lets a run end its report as a whole document before an interrupt ends
// the process. On an interrupt the signal thread calls `stop` first, runs the
// hooks, and then waits, for at most `report_wait`, until the run calls
// interrupted_report_finished(). Returns false, and keeps nothing, when an
// interrupt is already being handled.
bool finish_report_on_interrupt(std::function<void()> stop);
inline constexpr std::chrono::milliseconds report_wait{2000};

// Called by the stopped run once its report is complete: lets the signal
// thread end the process, and waits for that. Never returns.
[[noreturn]] void interrupted_report_finished();

// At the normal end of a run: runs the hooks, as an interrupt would, and
// returns. An interrupt that arrives while they run finds nothing more to do.
void finish_run();

// What the signal thread does once a signal arrived: stops a run that
// finishes its report, runs the hooks (an exception leaving one is dropped),
// waits for that report, then ends the process by `signal` with its default
// action. Never returns.
[[noreturn]] void handle_interrupt(int signal);

}  // namespace nk
