// TCP on the loopback interface, for a listener and the senders that talk
// to it. Every socket is non-blocking and never inherited by a child
// process; writing to a peer that has gone is a failed write, never a
// signal. One file per system (net_posix.cpp, net_windows.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kiv {

// An owned socket, closed when it goes out of scope.
class Socket {
public:
    using Native = std::intptr_t;
    static constexpr Native none = -1;

    Socket() = default;
    explicit Socket(Native handle) : handle_(handle) {}
    Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = none; }
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { reset(); }

    Native get() const { return handle_; }
    explicit operator bool() const { return handle_ != none; }
    void reset(Native handle = none);

private:
    Native handle_ = none;
};

// A socket listening on 127.0.0.1 on a port the system chose, which it
// stores in `port`. Raises a SystemError when it cannot be made.
Socket listen_on_loopback(int& port);

// One connection waiting on a listening socket, taken into `into`. try_again:
// none was taken, but another may be waiting; none: nothing is waiting (or
// no more can be taken now).
enum class Accepted { connection, try_again, none };
Accepted accept_connection(const Socket& listening, Socket& into);

// Reads what has arrived without waiting: the bytes read (more than 0), 0 at
// the end of the stream, io_would_block when nothing has arrived, io_failed
// on an error.
inline constexpr long long io_would_block = -1;
inline constexpr long long io_failed = -2;
long long receive_now(const Socket& socket, char* buffer, std::size_t size);

// Sends what the socket takes without waiting: the bytes sent,
// io_would_block or io_failed.
long long send_now(const Socket& socket, std::string_view bytes);

// Sends all of `bytes` only if the socket takes them at once; false
// otherwise. For answers of a few bytes into an empty socket buffer.
bool send_whole_now(const Socket& socket, std::string_view bytes);

// Connects to 127.0.0.1:port, waiting until `deadline` (steady clock, in
// milliseconds, see now_ms).
enum class Connected { yes, refused, timed_out };
Connected connect_loopback(int port, long long deadline, Socket& into);

// Waits until the socket can be read (or, with `for_writing`, written) or
// `deadline` passes; false on timeout or error.
bool wait_socket(const Socket& socket, bool for_writing, long long deadline);

// A steady clock in milliseconds, for deadlines.
inline long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace kiv
