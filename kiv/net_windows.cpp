// Loopback TCP on Windows (Winsock): sockets are non-blocking and not
// inheritable from birth, and a listening port is bound exclusively, so that
// no other program can bind it again and take a sender's connections.
#include "kiv/net.h"

#include "kiv/win32.h"  // before the other headers of the system

#include <ws2tcpip.h>

#include "kiv/fs.h"

namespace kiv {
namespace {

SOCKET native(const Socket& socket) { return static_cast<SOCKET>(socket.get()); }

// Maps Winsock's failure value to the empty Socket value, so that callers can test the result as a
// bool.
Socket::Native native_of(SOCKET socket) {
    return socket == INVALID_SOCKET ? Socket::none : static_cast<Socket::Native>(socket);
}

// Winsock calls fail until WSAStartup has run. The static runs it once per process, when
// new_socket makes the first socket; the other functions work on sockets that exist already.
void start_winsock() {
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

// Not inheritable and non-blocking, whatever the system's defaults.
void prepare(SOCKET socket) {
    ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    u_long on = 1;
    ::ioctlsocket(socket, FIONBIO, &on);
}

// The flag makes the handle non-inheritable at creation, leaving no moment in which a child
// process could inherit it. When creation fails, the error stays in WSAGetLastError for
// listen_on_loopback to report.
Socket new_socket() {
    start_winsock();
    SOCKET socket = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) return Socket();
    prepare(socket);
    return Socket(native_of(socket));
}

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// Waits on one socket with select: readable, writable, or (for a connect)
// failed; the number of sockets ready, 0 on timeout, negative on error.
int select_one(const Socket& socket, bool for_writing, bool failures, long long ms) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(native(socket), &ready);
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(native(socket), &failed);
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000. Winsock
    // ignores the first argument of select.
    timeval timeout{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
    return ::select(0, for_writing ? nullptr : &ready, for_writing ? &ready : nullptr, failures ? &failed : nullptr,
                    &timeout);
}

}  // namespace

// Closes the socket held so far, then empties `other` so that one handle has one owner and is
// closed once. Without the self check, moving a Socket onto itself would close its live handle.
Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        reset(other.handle_);
        other.handle_ = none;
    }
    return *this;
}

// The old handle is closed before the new one is stored, so a caller must not pass the handle
// already held.
void Socket::reset(Native handle) {
    if (handle_ != none) ::closesocket(static_cast<SOCKET>(handle_));
    handle_ = handle;
}

// Exclusive use has to be set before bind to take effect. Binding to port 0 lets the system
// choose, and getsockname reads the choice back into `addr`. `port` is written after every step
// has succeeded; on an exception the local Socket closes itself.
Socket listen_on_loopback(int& port) {
    Socket socket = new_socket();
    if (!socket) throw_error("cannot create socket", ::WSAGetLastError());
    BOOL exclusive = TRUE;
    if (::setsockopt(native(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                     sizeof exclusive) != 0) {
        throw_error("cannot bind to 127.0.0.1 exclusively", ::WSAGetLastError());
    }
    sockaddr_in addr = loopback(0);
    if (::bind(native(socket), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        throw_error("cannot bind to 127.0.0.1", ::WSAGetLastError());
    }
    if (::listen(native(socket), SOMAXCONN) != 0) throw_error("cannot listen", ::WSAGetLastError());
    int len = sizeof addr;
    if (::getsockname(native(socket), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw_error("cannot read the listening port", ::WSAGetLastError());
    }
    port = ntohs(addr.sin_port);
    return socket;
}

// `into` gives up its former socket when a connection is taken, and stays untouched otherwise.
Accepted accept_connection(const Socket& listening, Socket& into) {
    SOCKET accepted = ::accept(native(listening), nullptr, nullptr);
    if (accepted != INVALID_SOCKET) {
        prepare(accepted);
        into.reset(native_of(accepted));
        return Accepted::connection;
    }
    int code = ::WSAGetLastError();
    // A connection reset before it was taken: the next one may be there.
    if (code == WSAECONNRESET || code == WSAEINTR) return Accepted::try_again;
    // Among the remaining codes is WSAEWOULDBLOCK, which is how a non-blocking socket reports an
    // empty queue.
    return Accepted::none;
}

long long receive_now(const Socket& socket, char* buffer, std::size_t size) {
    // Winsock takes the length as an int. The cap of 1 GiB keeps a larger size_t from turning
    // negative; a shorter read does no harm, since the count is returned.
    int n = ::recv(native(socket), buffer, static_cast<int>(std::min<std::size_t>(size, 1u << 30)), 0);
    if (n >= 0) return n;
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? io_would_block : io_failed;
}

// May send less than asked, by the cap or because the buffer fills, so the caller must go on from
// the returned count.
long long send_now(const Socket& socket, std::string_view bytes) {
    int n = ::send(native(socket), bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1u << 30)), 0);
    if (n >= 0) return n;
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? io_would_block : io_failed;
}

// Makes a single attempt. After false, some of the bytes may already have gone out, so sending the
// whole again could repeat them.
bool send_whole_now(const Socket& socket, std::string_view bytes) {
    return ::send(native(socket), bytes.data(), static_cast<int>(bytes.size()), 0) == static_cast<int>(bytes.size());
}

// A non-blocking connect normally returns at once with WSAEWOULDBLOCK, and its outcome is then
// awaited with select. `into` is replaced on success alone; on the other paths the new socket
// closes on return. Failing to make a socket counts as refused.
Connected connect_loopback(int port, long long deadline, Socket& into) {
    Socket socket = new_socket();
    if (!socket) return Connected::refused;
    sockaddr_in addr = loopback(port);
    if (::connect(native(socket), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (::WSAGetLastError() != WSAEWOULDBLOCK) return Connected::refused;
        // A failed connect shows in the failures of select, not as writable.
        for (;;) {
            long long left = deadline - now_ms();
            if (left <= 0) return Connected::timed_out;
            int ready = select_one(socket, true, true, left);
            if (ready < 0) return Connected::refused;
            if (ready > 0) break;
        }
        // select tells that the attempt has ended, not how. SO_ERROR holds 0 for a connection
        // made, or the error that stopped it.
        int err = 0;
        int len = sizeof err;
        if (::getsockopt(native(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0 || err != 0) {
            return Connected::refused;
        }
    }
    into = std::move(socket);
    return Connected::yes;
}

// A deadline already reached gives false without looking at the socket, even if it is ready. A
// select that times out goes round once more and ends at the check of the time left.
bool wait_socket(const Socket& socket, bool for_writing, long long deadline) {
    for (;;) {
        long long left = deadline - now_ms();
        if (left <= 0) return false;
        // Failures are not watched here, which is why connect_loopback has its own loop.
        int ready = select_one(socket, for_writing, false, left);
        if (ready > 0) return true;
        if (ready < 0) return false;
    }
}

}  // namespace kiv
