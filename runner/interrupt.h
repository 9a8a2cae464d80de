// Ending a run early on SIGINT, SIGTERM, SIGHUP or SIGQUIT: one thread takes those
// signals with sigwait, runs the registered clean-up hooks, and then ends the
// process by the same signal, so a shell sees the status it expects.
#pragma once

#include <functional>

namespace nk {

// Blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT in the calling thread and starts the
// thread that waits for them. Call it in main before any other thread
// starts, so that every thread inherits the mask and only the signal thread
// takes them. A signal that the suite was started with ignored (nohup, a
// background job) stays ignored. Without a signal thread (none can be
// started) the signals keep their default action.
void start_interrupt_service();

// Registers `hook` to run on the signal thread when an interrupt arrives,
// before the process ends; hooks run in the order they were registered.
// Returns false, and keeps nothing, when an interrupt is already being
// handled: the hook would not run.
bool on_interrupt(std::function<void()> hook);

// At the normal end of a run: runs the hooks, as an interrupt would, and
// returns. An interrupt that arrives while they run finds nothing more to do.
void finish_run();

// What the signal thread does once a signal arrived: runs the hooks (an
// exception leaving one is dropped), then ends the process by `signal` with
// its default action. Never returns.
[[noreturn]] void handle_interrupt(int signal);

}  // namespace nk
