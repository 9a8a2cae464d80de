/*
 * Carries the tests' loopback connections over Winsock, with the same functions as on POSIX
 * systems. new_socket() starts Winsock on first use, and the client and listening sockets come
 * from it, so no test has to start anything. handle_of() and native() convert between a SOCKET and
 * the integer a TestSocket keeps. The waits go through WSAPoll(), and receive_waiting() relies on
 * readable() where POSIX has a flag for recv().
 */
#include "tests/kiv/test_net.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>

namespace nk::test {
namespace {

SOCKET native(const TestSocket& socket) { return static_cast<SOCKET>(socket.get()); }

// INVALID_SOCKET becomes the -1 that a TestSocket takes for empty, so the callers can test the
// socket itself.
std::intptr_t handle_of(SOCKET socket) { return socket == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(socket); }

// Not inherited by the children the tests start meanwhile.
SOCKET new_socket() {
    // A static local, so WSAStartup() runs once, on the first call, even if several threads arrive
    // together. Its result needs no check here: if it failed, WSASocketW() fails as well and the
    // caller gets INVALID_SOCKET.
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
    return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

}  // namespace

// A socket is closed with closesocket(), not with CloseHandle(). The old one goes first so that it
// does not leak, and a move to itself is left out because it would close the socket and lose it.
TestSocket& TestSocket::operator=(TestSocket&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) ::closesocket(static_cast<SOCKET>(handle_));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

TestSocket::~TestSocket() {
    if (handle_ != -1) ::closesocket(static_cast<SOCKET>(handle_));
}

// Windows takes the two time limits as a number of milliseconds, not as a timeval, so a minute is
// 60'000 here. The socket is owned from the first line on, and a throw closes it.
TestSocket connect_to(int port) {
    TestSocket socket(handle_of(new_socket()));
    if (!socket) throw std::runtime_error("socket failed");
    // Only a guard against a listener that never answers.
    DWORD guard = 60'000;
    ::setsockopt(native(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&guard), sizeof guard);
    ::setsockopt(native(socket), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&guard), sizeof guard);
    // The proof and the request go out as two writes: without this, the
    // second would wait for the first to be acknowledged.
    BOOL on = TRUE;
    ::setsockopt(native(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in addr = loopback(port);
    if (::connect(native(socket), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        throw std::runtime_error("cannot connect to the listener");
    }
    return socket;
}

// Starts all the connections without waiting and then polls until each has an outcome. `into`
// receives every socket opened, including those that failed to connect; only the number returned
// tells how many were set up.
std::size_t connect_many(int port, std::size_t count, std::vector<TestSocket>& into) {
    sockaddr_in addr = loopback(port);
    std::size_t connected = 0;
    std::vector<WSAPOLLFD> pending;
    for (std::size_t i = 0; i < count; ++i) {
        TestSocket socket(handle_of(new_socket()));
        if (!socket) break;
        // Must come before connect(), which would otherwise wait for each connection in turn. The
        // sockets stay non-blocking afterwards, so a receive on one fails at once when nothing has
        // arrived.
        u_long on = 1;
        ::ioctlsocket(native(socket), FIONBIO, &on);
        if (::connect(native(socket), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            // Winsock reports a connection under way as WSAEWOULDBLOCK, where POSIX has
            // EINPROGRESS. Any other error leaves the socket uncounted and not waited for.
            ++connected;
        } else if (::WSAGetLastError() == WSAEWOULDBLOCK) {
            pending.push_back({native(socket), POLLWRNORM, 0});
        }
        into.push_back(std::move(socket));
    }
    // Only a guard against a port that never answers.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pending.empty() && std::chrono::steady_clock::now() < deadline) {
        // Worked out anew each round, so the rounds share one minute rather than having a minute
        // each.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (::WSAPoll(pending.data(), static_cast<ULONG>(pending.size()), static_cast<INT>(left.count())) < 0) break;
        std::vector<WSAPOLLFD> still;
        for (const WSAPOLLFD& p : pending) {
            int err = 0;
            int len = sizeof err;
            // No event means the attempt is still going, so the entry is kept for the next round.
            // After an event the entry is settled either way: SO_ERROR of 0 counts it, another
            // value drops it.
            if (p.revents == 0) {
                still.push_back(p);
            } else if (::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) == 0 &&
                       err == 0) {
                ++connected;
            }
        }
        pending = std::move(still);
    }
    return connected;
}

long long send_some(const TestSocket& socket, std::string_view bytes) {
    // Needs no flag against a signal, as Windows has no SIGPIPE: a send to a peer that has gone
    // returns SOCKET_ERROR, which is -1. Winsock takes lengths as int, hence the cast.
    return ::send(native(socket), bytes.data(), static_cast<int>(bytes.size()), 0);
}

long long receive_some(const TestSocket& socket, char* buffer, std::size_t size) {
    return ::recv(native(socket), buffer, static_cast<int>(size), 0);
}

long long receive_waiting(const TestSocket& socket, char* buffer, std::size_t size) {
    // Winsock's recv() has no flag for a single call that does not wait, so a poll of 0 ms asks
    // first. The end of the stream counts as readable too, so recv() still gets to return 0 for
    // it.
    if (!readable({&socket}, std::chrono::milliseconds(0))[0]) return -1;
    return ::recv(native(socket), buffer, static_cast<int>(size), 0);
}

void shutdown_sending(const TestSocket& socket) { ::shutdown(native(socket), SD_SEND); }

std::vector<bool> readable(const std::vector<const TestSocket*>& sockets, std::chrono::milliseconds wait) {
    std::vector<WSAPOLLFD> fds;
    for (const TestSocket* socket : sockets) fds.push_back({native(*socket), POLLRDNORM, 0});
    std::vector<bool> ready(sockets.size(), false);
    if (::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), static_cast<INT>(wait.count())) <= 0) return ready;
    // Compared with 0 rather than with POLLRDNORM, so that a connection that was closed or reset,
    // shown as POLLHUP or POLLERR, also counts as having something to tell.
    for (std::size_t i = 0; i < fds.size(); ++i) ready[i] = fds[i].revents != 0;
    return ready;
}

TestSocket listen_loopback(int& port) {
    TestSocket socket(handle_of(new_socket()));
    // Port 0 lets the system choose, and getsockname() below reads the choice back for the caller.
    sockaddr_in addr = loopback(0);
    ::bind(native(socket), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(native(socket), 16);
    int len = sizeof addr;
    ::getsockname(native(socket), reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return socket;
}

TestSocket accept_from(const TestSocket& listening) {
    SOCKET accepted = ::accept(native(listening), nullptr, nullptr);
    // accept() takes no flags, so inheritance is turned off on the new handle by a call of its
    // own, where new_socket() asks for it at creation.
    if (accepted == INVALID_SOCKET) return TestSocket();
    ::SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
    return TestSocket(handle_of(accepted));
}

// The listening socket closes at the return and the port is free again. Another process could take
// it later, so it is best used at once.
int free_port() {
    int port = 0;
    TestSocket socket = listen_loopback(port);
    return port;
}

}  // namespace nk::test
