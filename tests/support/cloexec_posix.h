// Descriptors for tests that are close-on-exec from birth where the system
// can make them so (pipe2, SOCK_CLOEXEC, accept4: Linux and the BSDs), and
// elsewhere (macOS) marked under the lock that this library's process
// starts hold, so that no child of a test inherits one in between.
#pragma once

#include <mutex>

namespace nk::test {

// Held around every posix_spawn of tests/support/process_posix.cpp.
std::mutex& spawn_mutex();

// A pipe with both ends close-on-exec: 0, or -1 with errno set.
int cloexec_pipe(int fds[2]);

// A socket of `domain` and `type`, close-on-exec and, with `nonblocking`,
// non-blocking: the descriptor, or -1 with errno set.
int cloexec_socket(int domain, int type, bool nonblocking);

// A connection taken from `listening`, close-on-exec: the descriptor, or
// -1 with errno set.
int cloexec_accept(int listening);

}  // namespace nk::test
