#include "runner/run/interrupt.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "runner/run/interrupt_platform.h"

namespace nk {
namespace {

struct Interrupt {
    std::mutex mutex;
    bool interrupting = false;
    // The run that ends its report before the process ends, if any.
    std::function<void()> stop_report;
    std::condition_variable report_done_changed;
    bool report_done = false;
};

// Never destroyed: the signal thread may use it while the process exits.
Interrupt& interrupt_state() {
    static Interrupt* instance = new Interrupt;
    return *instance;
}

}  // namespace

bool finish_report_on_interrupt(std::function<void()> stop) {
    Interrupt& state = interrupt_state();
    std::lock_guard lock(state.mutex);
    if (state.interrupting) return false;
    state.stop_report = std::move(stop);
    return true;
}

void interrupted_report_finished() {
    Interrupt& state = interrupt_state();
    {
        std::lock_guard lock(state.mutex);
        state.report_done = true;
    }
    state.report_done_changed.notify_all();
    wait_for_the_end();
}

void finish_run() {
    {
        Interrupt& state = interrupt_state();
        std::lock_guard lock(state.mutex);
        state.interrupting = true;
    }
    run_interrupt_hooks();
}

void handle_interrupt(int signal) {
    note_interrupt_arrived();
    Interrupt& state = interrupt_state();
    std::function<void()> stop_report;
    {
        std::lock_guard lock(state.mutex);
        state.interrupting = true;
        stop_report = std::move(state.stop_report);
    }
    close_interrupt_hooks();
    // The run starts no more cases and ends its report with what has
    // arrived, while the hooks end the children of the cases still running.
    if (stop_report) stop_report();
    run_interrupt_hooks();
    if (stop_report) {
        std::unique_lock lock(state.mutex);
        state.report_done_changed.wait_for(lock, report_wait, [&] { return state.report_done; });
    }
    end_process_by(signal);
}

}  // namespace nk
