/*
 * Creates pipes, sockets and accepted connections that a spawned child does not inherit. Where the
 * system takes a close-on-exec flag at creation, one call does it. Elsewhere the functions hold
 * spawn_mutex while they create a descriptor and pass it to mark, which works only if process
 * starts hold the same mutex.
 */
#include "tests/support/cloexec_posix.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace nk::test {

namespace {

// Where descriptors cannot be born close-on-exec (macOS has no pipe2,
// accept4 or SOCK_CLOEXEC): marks `fd`, closing it on failure. Called
// with spawn_mutex() held. The same descriptor, or -1 with errno set.
[[maybe_unused]] int mark(int fd, bool nonblocking) {
    if (fd < 0) return fd;
    const int fd_flags = ::fcntl(fd, F_GETFD);
    const int fl_flags = ::fcntl(fd, F_GETFL);
    if (fd_flags < 0 || fl_flags < 0 || ::fcntl(fd, F_SETFD, fd_flags | FD_CLOEXEC) != 0 ||
        (nonblocking && ::fcntl(fd, F_SETFL, fl_flags | O_NONBLOCK) != 0)) {
        // close may overwrite errno, so the cause of the failure is kept for the caller.
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

}  // namespace

std::mutex& spawn_mutex() {
    static std::mutex mutex;
    return mutex;
}

int cloexec_pipe(int fds[2]) {
#if defined(__APPLE__)
    // Held until both ends are marked; a child spawned in between would inherit them.
    std::lock_guard hold(spawn_mutex());
    if (::pipe(fds) != 0) return -1;
    const int read_end = mark(fds[0], false);
    const int err = errno;
    const int write_end = mark(fds[1], false);
    if (read_end >= 0 && write_end >= 0) return 0;
    // mark has already closed an end it failed on, so only a surviving one is closed here.
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
    errno = err;
    return -1;
#else
    return ::pipe2(fds, O_CLOEXEC);
#endif
}

int cloexec_socket(int domain, int type, bool nonblocking) {
#ifdef SOCK_CLOEXEC
    return ::socket(domain, type | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
#else
    std::lock_guard hold(spawn_mutex());
    return mark(::socket(domain, type, 0), nonblocking);
#endif
}

int cloexec_accept(int listening) {
#ifdef SOCK_CLOEXEC
    return ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
#else
    std::lock_guard hold(spawn_mutex());
    return mark(::accept(listening, nullptr, nullptr), false);
#endif
}

}  // namespace nk::test
