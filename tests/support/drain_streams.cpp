/*
 * Feeds a child's standard input and collects both outputs in one poll loop, so that neither
 * output waits for the other's end. A finished descriptor is reset, and the loop runs until all
 * three are empty, poll fails or the deadline passes. What was read by then stays in the result.
 */
#include "tests/support/drain_streams.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace nk {
namespace {

using Clock = std::chrono::steady_clock;

void read_once(UniqueFd& fd, DrainedStream& sink, short revents) {
    if (revents == 0) return;
    char buffer[64 * 1024];
    // A hangup also leads here, so bytes left in the pipe are read before read returns 0. EINTR
    // and EAGAIN change nothing, and the next round tries again.
    const ssize_t r = ::read(fd.get(), buffer, sizeof buffer);
    if (r > 0) {
        sink.bytes.append(buffer, static_cast<std::size_t>(r));
    } else if (r == 0) {
        fd.reset();
    } else if (errno != EINTR && errno != EAGAIN) {
        sink.error = errno;
        fd.reset();
    }
}

}  // namespace

DrainResult drain_streams(UniqueFd stdin_fd, std::string_view input, UniqueFd stdout_fd, UniqueFd stderr_fd,
                          std::optional<Clock::time_point> deadline) {
    DrainResult result;
    if (input.empty()) stdin_fd.reset();
    while (stdin_fd || stdout_fd || stderr_fd) {
        pollfd entries[3] = {{stdin_fd.get(), POLLOUT, 0}, {stdout_fd.get(), POLLIN, 0}, {stderr_fd.get(), POLLIN, 0}};
        const int n = ::poll(entries, 3, poll_timeout(deadline));
        if (n < 0) {
            if (errno == EINTR) continue;
            result.out.error = result.err.error = errno;
            break;
        }
        if (n == 0) {
            // The clock decides whether the deadline has passed; if not, poll runs again with a
            // fresh timeout.
            if (deadline && Clock::now() >= *deadline) {
                result.timed_out = true;
                break;
            }
            continue;
        }
        if (entries[0].revents != 0) {
            // A test's input is small: a blocking write of what is left is fine;
            // a failed one (the child stopped reading) just ends the input.
            const ssize_t w = ::write(stdin_fd.get(), input.data(), input.size());
            if (w > 0) input.remove_prefix(static_cast<std::size_t>(w));
            // Closing after the last byte gives the child its end of file.
            if ((w < 0 && errno != EINTR) || input.empty()) stdin_fd.reset();
        }
        read_once(stdout_fd, result.out, entries[1].revents);
        read_once(stderr_fd, result.err, entries[2].revents);
    }
    return result;
}

}  // namespace nk
