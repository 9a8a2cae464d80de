/*
 * Carries the tests' loopback connections over POSIX sockets. A TestSocket owns one descriptor and
 * closes it once, and the functions borrow the descriptor through native(). A test either connects
 * to a listener, singly with blocking calls or many at once with poll(), or poses as a listener
 * with listen_loopback() and accept_from(). Only connect_to() throws; the others report trouble
 * through a count, a negative number or an empty socket.
 */
#include "tests/kiv/test_net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include "tests/support/cloexec_posix.h"

namespace nk::test {
namespace {

// A send to a peer that has gone fails with EPIPE rather than raising
// SIGPIPE: by a flag of the send where the system has one; elsewhere
// (macOS) the signal is ignored once, as the tests' process starts do.
#ifdef MSG_NOSIGNAL
constexpr int kNoSignal = MSG_NOSIGNAL;
#else
constexpr int kNoSignal = 0;
// The comma expression lets a variable's initialiser make the call, so it needs no caller. The
// setting holds for the whole process, and send() then returns EPIPE with no flag given.
const bool sigpipe_ignored = (std::signal(SIGPIPE, SIG_IGN), true);
#endif

int native(const TestSocket& socket) { return static_cast<int>(socket.get()); }

// Port and address go in network byte order. Port 0 is allowed, and makes bind() choose a free
// one.
sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// The monotonic clock is not moved when the system's time is set, so a deadline made from it
// holds. For example, 12 s and 345,678,901 ns give 12,345.
long long now_ms() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

}  // namespace

// Closes what it held before taking over the other's descriptor, which would otherwise leak.
// Without the test for self-assignment, a socket moved to itself would be closed and left empty.
TestSocket& TestSocket::operator=(TestSocket&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) ::close(static_cast<int>(handle_));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

TestSocket::~TestSocket() {
    if (handle_ != -1) ::close(static_cast<int>(handle_));
}

// The descriptor is owned from the first line on, so both throws close whatever was opened.
TestSocket connect_to(int port) {
    TestSocket socket(cloexec_socket(AF_INET, SOCK_STREAM, false));
    if (!socket) throw std::runtime_error("socket failed");
    // Only a guard against a listener that never answers.
    timeval guard{60, 0};
    ::setsockopt(native(socket), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    ::setsockopt(native(socket), SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
    // The proof and the request go out as two writes: without this, the
    // second would wait for the first to be acknowledged.
    int on = 1;
    ::setsockopt(native(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in addr = loopback(port);
    if (::connect(native(socket), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        throw std::runtime_error("cannot connect to the listener");
    }
    return socket;
}

// Starts all the connections without waiting, then polls for their outcome. Every socket opened
// goes into `into`, even one whose connection failed, so `into` can grow by more than the number
// returned.
std::size_t connect_many(int port, std::size_t count, std::vector<TestSocket>& into) {
    sockaddr_in addr = loopback(port);
    std::size_t connected = 0;
    std::vector<pollfd> pending;
    for (std::size_t i = 0; i < count; ++i) {
        TestSocket socket(cloexec_socket(AF_INET, SOCK_STREAM, true));
        // With no descriptor to be had, for instance at the process's limit, it goes on with those
        // it has, and the count returned shows the shortfall.
        if (!socket) break;
        if (::connect(native(socket), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            ++connected;
        } else if (errno == EINPROGRESS) {
            // The entry holds the bare descriptor. It stays valid because moving the TestSocket
            // into `into` hands the descriptor on without closing it.
            pending.push_back({native(socket), POLLOUT, 0});
        }
        into.push_back(std::move(socket));
    }
    // Only a guard against a port that never answers.
    long long deadline = now_ms() + 60'000;
    while (!pending.empty() && now_ms() < deadline) {
        // An interrupted poll() is no failure: the entries carried over still have revents 0, so
        // they go round again.
        if (::poll(pending.data(), pending.size(), static_cast<int>(deadline - now_ms())) < 0 && errno != EINTR) {
            break;
        }
        std::vector<pollfd> still;
        for (const pollfd& p : pending) {
            int err = 0;
            socklen_t len = sizeof err;
            // An event only says that the attempt is over, since a refused connection raises one
            // too. SO_ERROR tells them apart: 0 is counted, and anything else is dropped without
            // being waited for again.
            if (p.revents == 0) {
                still.push_back(p);
            } else if (::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
                ++connected;
            }
        }
        pending = std::move(still);
    }
    return connected;
}

long long send_some(const TestSocket& socket, std::string_view bytes) {
    return ::send(native(socket), bytes.data(), bytes.size(), kNoSignal);
}

long long receive_some(const TestSocket& socket, char* buffer, std::size_t size) {
    return ::recv(native(socket), buffer, size, 0);
}

long long receive_waiting(const TestSocket& socket, char* buffer, std::size_t size) {
    // The flag applies to this one call, so the socket stays blocking for receive_some(). With
    // nothing there, recv() fails with EAGAIN, which comes back as -1.
    return ::recv(native(socket), buffer, size, MSG_DONTWAIT);
}

void shutdown_sending(const TestSocket& socket) { ::shutdown(native(socket), SHUT_WR); }

std::vector<bool> readable(const std::vector<const TestSocket*>& sockets, std::chrono::milliseconds wait) {
    std::vector<pollfd> fds;
    for (const TestSocket* socket : sockets) fds.push_back({native(*socket), POLLIN, 0});
    std::vector<bool> ready(sockets.size(), false);
    if (::poll(fds.data(), fds.size(), static_cast<int>(wait.count())) <= 0) return ready;
    // Any event counts, not just POLLIN: a closed or broken connection may show as POLLHUP or
    // POLLERR. The entries are in the order of `sockets`, so the indexes match.
    for (std::size_t i = 0; i < fds.size(); ++i) ready[i] = fds[i].revents != 0;
    return ready;
}

TestSocket listen_loopback(int& port) {
    TestSocket socket(cloexec_socket(AF_INET, SOCK_STREAM, false));
    // Binds to port 0 and then asks getsockname() which port the system picked.
    sockaddr_in addr = loopback(0);
    ::bind(native(socket), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(native(socket), 16);
    socklen_t len = sizeof addr;
    ::getsockname(native(socket), reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return socket;
}

TestSocket accept_from(const TestSocket& listening) {
    int fd = cloexec_accept(native(listening));
    // 0 is a valid descriptor, so only a negative result gives an empty socket.
    return fd >= 0 ? TestSocket(fd) : TestSocket();
}

// The port is released when the socket goes at the return. Nothing reserves it after that, so a
// test should use it soon.
int free_port() {
    int port = 0;
    TestSocket socket = listen_loopback(port);
    return port;
}

}  // namespace nk::test
