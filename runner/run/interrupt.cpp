#include "runner/run/interrupt.h"

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace nk {
namespace {

constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

struct Hooks {
    std::mutex mutex;
    std::vector<std::function<void()>> list;
    bool interrupting = false;
    // The run that ends its report before the process ends, if any.
    std::function<void()> stop_report;
    std::condition_variable report_done_changed;
    bool report_done = false;
};

// Never destroyed: the signal thread may use it while the process exits.
Hooks& hooks() {
    static Hooks* instance = new Hooks;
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

bool on_interrupt(std::function<void()> hook) {
    Hooks& registry = hooks();
    std::lock_guard lock(registry.mutex);
    if (registry.interrupting) return false;
    registry.list.push_back(std::move(hook));
    return true;
}

bool finish_report_on_interrupt(std::function<void()> stop) {
    Hooks& registry = hooks();
    std::lock_guard lock(registry.mutex);
    if (registry.interrupting) return false;
    registry.stop_report = std::move(stop);
    return true;
}

void interrupted_report_finished() {
    Hooks& registry = hooks();
    {
        std::lock_guard lock(registry.mutex);
        registry.report_done = true;
    }
    registry.report_done_changed.notify_all();
    for (;;) ::pause();
}

namespace {

// Runs the hooks once; later calls find none, but wait until the first has
// finished them, so an interrupt during the end of a run still ends the
// process only once its clean-up is done.
void run_hooks() {
    static std::mutex* running = new std::mutex;  // never destroyed, as hooks()
    std::lock_guard hold(*running);
    std::vector<std::function<void()>> to_run;
    {
        Hooks& registry = hooks();
        std::lock_guard lock(registry.mutex);
        registry.interrupting = true;
        to_run = std::move(registry.list);
    }
    for (const auto& hook : to_run) {
        try {
            hook();
        } catch (...) {
            // The process is ending; the remaining hooks still run.
        }
    }
}

}  // namespace

void finish_run() { run_hooks(); }

void handle_interrupt(int signal) {
    Hooks& registry = hooks();
    std::function<void()> stop_report;
    {
        std::lock_guard lock(registry.mutex);
        registry.interrupting = true;
        stop_report = std::move(registry.stop_report);
    }
    // The run starts no more cases and ends its report with what has
    // arrived, while the hooks end the children of the cases still running.
    if (stop_report) stop_report();
    run_hooks();
    if (stop_report) {
        std::unique_lock lock(registry.mutex);
        registry.report_done_changed.wait_for(lock, report_wait, [&] { return registry.report_done; });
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
