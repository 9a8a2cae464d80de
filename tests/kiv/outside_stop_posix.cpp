/*
 * Offers SIGTERM and SIGINT as entries a test can send alike, and waits for a process to end
 * without collecting its exit status. The wait sleeps on a process descriptor where the system
 * gives one, and otherwise asks waitid in a loop.
 */
#include "tests/kiv/outside_stop.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#if __has_include(<sys/syscall.h>)
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <thread>

namespace nk::test {

std::vector<OutsideStop> outside_stops() {
    auto signal = [](int number) {
        // Captured by value, since the outer lambda's parameter is gone by the time the entry is
        // used.
        return [number](Listener& poll, const TempHome&, const std::string&) { poll.signal(number); };
    };
    return {{"SIGTERM", signal(SIGTERM)}, {"SIGINT", signal(SIGINT)}};
}

bool ends_within(pid_t pid, std::chrono::milliseconds guard) {
#ifdef SYS_pidfd_open
    // Linux: a descriptor that becomes readable when the process ends.
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        bool ended = ::poll(&p, 1, static_cast<int>(guard.count())) == 1;
        ::close(fd);
        return ended;
    }
#endif
    // Elsewhere: look every few milliseconds, leaving the child unreaped.
    const auto until = std::chrono::steady_clock::now() + guard;
    for (;;) {
        siginfo_t info{};
        // With WNOHANG a child still running also gives 0, and si_pid keeps the zero set above.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (info.si_pid == pid) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace nk::test
