// Loopback TCP on POSIX: sockets are close-on-exec and non-blocking, and
// sends never raise SIGPIPE.
#include "kiv/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "kiv/fs.h"

namespace kiv {
namespace {

int native(const Socket& socket) { return static_cast<int>(socket.get()); }

// Sends on a socket whose peer has gone fail with EPIPE instead of raising
// SIGPIPE: by a flag of each send where the system has one, else (macOS)
// by the socket option below. The kiv ignores SIGPIPE as well.
#ifdef MSG_NOSIGNAL
constexpr int kNoSignal = MSG_NOSIGNAL;
#else
constexpr int kNoSignal = 0;
#endif

// Makes a new socket close-on-exec and non-blocking, as SOCK_CLOEXEC and
// SOCK_NONBLOCK would at its birth where the system has them. Marked just
// after its birth, it is still never inherited: the kiv starts no program
// of its own and runs on one thread, so nothing can start a child in
// between. False on error; the descriptor is then closed with `socket`.
bool prepare_socket(const Socket& socket) {
    const int fd = native(socket);
    const int fd_flags = ::fcntl(fd, F_GETFD);
    const int fl_flags = ::fcntl(fd, F_GETFL);
    if (fd_flags < 0 || fl_flags < 0 || ::fcntl(fd, F_SETFD, fd_flags | FD_CLOEXEC) != 0 ||
        ::fcntl(fd, F_SETFL, fl_flags | O_NONBLOCK) != 0) {
        return false;
    }
#ifdef SO_NOSIGPIPE
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) return false;
#endif
    return true;
}

// Connections the system may hold for the listener before it accepts them.
// The system lowers it to its own limit (net.core.somaxconn on Linux, 4096
// by default; kern.ipc.somaxconn on macOS, 128). SOMAXCONN is not asked
// for: some C libraries (musl) give 128 there whatever the system allows.
// The listener does not rely on the size of the queue: a connection that
// does not fit in it is set up late, when its peer tries again.
constexpr int kListenBacklog = 4096;

// A new TCP socket, close-on-exec and non-blocking; an empty one on error.
Socket new_tcp_socket() {
    Socket socket(::socket(AF_INET, SOCK_STREAM, 0));
    if (socket && !prepare_socket(socket)) socket.reset();
    return socket;
}

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        reset(other.handle_);
        other.handle_ = none;
    }
    return *this;
}

void Socket::reset(Native handle) {
    if (handle_ != none) ::close(static_cast<int>(handle_));
    handle_ = handle;
}

Socket listen_on_loopback(int& port) {
    Socket socket = new_tcp_socket();
    if (!socket) throw_error("cannot create socket", errno);
    sockaddr_in addr = loopback(0);
    if (::bind(native(socket), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        throw_error("cannot bind to 127.0.0.1", errno);
    }
    if (::listen(native(socket), kListenBacklog) != 0) throw_error("cannot listen", errno);
    socklen_t len = sizeof addr;
    if (::getsockname(native(socket), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw_error("cannot read the listening port", errno);
    }
    port = ntohs(addr.sin_port);
    return socket;
}

Accepted accept_connection(const Socket& listening, Socket& into) {
    int fd = ::accept(native(listening), nullptr, nullptr);
    if (fd >= 0) {
        into.reset(fd);
        if (!prepare_socket(into)) {
            into.reset();
            return Accepted::try_again;
        }
        return Accepted::connection;
    }
    if (errno == EINTR || errno == ECONNABORTED) return Accepted::try_again;
    return Accepted::none;  // EAGAIN, or out of descriptors: try again on the next round
}

long long receive_now(const Socket& socket, char* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::recv(native(socket), buffer, size, 0);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? io_would_block : io_failed;
    }
}

long long send_now(const Socket& socket, std::string_view bytes) {
    for (;;) {
        ssize_t n = ::send(native(socket), bytes.data(), bytes.size(), kNoSignal);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? io_would_block : io_failed;
    }
}

bool send_whole_now(const Socket& socket, std::string_view bytes) {
    return ::send(native(socket), bytes.data(), bytes.size(), kNoSignal | MSG_DONTWAIT) ==
           static_cast<ssize_t>(bytes.size());
}

Connected connect_loopback(int port, long long deadline, Socket& into) {
    Socket socket = new_tcp_socket();
    if (!socket) return Connected::refused;
    sockaddr_in addr = loopback(port);
    if (::connect(native(socket), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) return Connected::refused;
        if (!wait_socket(socket, true, deadline)) return Connected::timed_out;
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(native(socket), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            return Connected::refused;
        }
    }
    into = std::move(socket);
    return Connected::yes;
}

bool wait_socket(const Socket& socket, bool for_writing, long long deadline) {
    for (;;) {
        long long left = deadline - now_ms();
        if (left <= 0) return false;
        pollfd p{native(socket), static_cast<short>(for_writing ? POLLOUT : POLLIN), 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

}  // namespace kiv
