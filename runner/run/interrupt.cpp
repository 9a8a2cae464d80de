#include "runner/run/interrupt.h"

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace nk {
namespace {

constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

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

bool is_ignored(int signal) {
    struct sigaction current {};
    return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void wait_for_signals(sigset_t set) {
    for (;;) {
        int signal = 0;
        if (::sigwait(&set, &signal) == 0) handle_interrupt(signal);
    }
}

}  // namespace

void start_interrupt_service() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kInterruptSignals) {
        // A blocked signal is queued even while ignored, and sigwait would
        // take it; one the suite was started with ignored is left alone.
        if (!is_ignored(signal)) sigaddset(&set, signal);
    }
    sigset_t previous;
    if (::pthread_sigmask(SIG_BLOCK, &set, &previous) != 0) return;
    try {
        // The new thread inherits the blocked mask, as every later one does.
        std::thread(wait_for_signals, set).detach();
    } catch (const std::system_error&) {
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
}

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
    for (;;) ::pause();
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
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signal, &default_action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    // Unblocked in this thread only, the signal raised here is delivered here
    // and its default action ends the whole process.
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    // Only reached if the signal did not end the process.
    ::_exit(128 + signal);
}

}  // namespace nk
