// Interrupts on POSIX: a thread that takes SIGINT, SIGTERM, SIGHUP and
// SIGQUIT with sigwait, and a process that ends by the signal it got.
#include <csignal>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "runner/run/interrupt.h"
#include "runner/run/interrupt_platform.h"

namespace nk {
namespace {

constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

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

[[noreturn]] void wait_for_the_end() {
    for (;;) ::pause();
}

[[noreturn]] void end_process_by(int signal) {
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
