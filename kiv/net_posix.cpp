// Loopback TCP on POSIX: sockets are close-on-exec and non-blocking from
// birth, and sends never raise SIGPIPE.
#include "kiv/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "kiv/fs.h"

namespace kiv {
namespace {

int native(const Socket& socket) { return static_cast<int>(socket.get()); }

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
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) throw_error("cannot create socket", errno);
    sockaddr_in addr = loopback(0);
    if (::bind(native(socket), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        throw_error("cannot bind to 127.0.0.1", errno);
    }
    if (::listen(native(socket), SOMAXCONN) != 0) throw_error("cannot listen", errno);
    socklen_t len = sizeof addr;
    if (::getsockname(native(socket), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw_error("cannot read the listening port", errno);
    }
    port = ntohs(addr.sin_port);
    return socket;
}

Accepted accept_connection(const Socket& listening, Socket& into) {
    int fd = ::accept4(native(listening), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
        into.reset(fd);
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
        ssize_t n = ::send(native(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? io_would_block : io_failed;
    }
}

bool send_whole_now(const Socket& socket, std::string_view bytes) {
    return ::send(native(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
           static_cast<ssize_t>(bytes.size());
}

Connected connect_loopback(int port, long long deadline, Socket& into) {
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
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
