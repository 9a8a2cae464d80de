#include "tests/kiv/outside_stop.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace nk::test {

std::vector<OutsideStop> outside_stops() {
    auto signal = [](int number) {
        return [number](Listener& poll, const TempHome&, const std::string&) { poll.signal(number); };
    };
    return {{"SIGTERM", signal(SIGTERM)}, {"SIGINT", signal(SIGINT)}};
}

bool ends_within(pid_t pid, std::chrono::milliseconds guard) {
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    bool ended = ::poll(&p, 1, static_cast<int>(guard.count())) == 1;
    ::close(fd);
    return ended;
}

}  // namespace nk::test
