// Loopback TCP for the tests that talk to a kiv listener byte by byte, or
// pose as something on its port. Independent of kiv's own socket code; one
// implementation per system (test_net_posix.cpp, test_net_windows.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace nk::test {

// A socket of a test, closed when it goes.
class TestSocket {
public:
    TestSocket() = default;
    explicit TestSocket(std::intptr_t handle) : handle_(handle) {}
    TestSocket(TestSocket&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
    TestSocket& operator=(TestSocket&& other) noexcept;
    TestSocket(const TestSocket&) = delete;
    TestSocket& operator=(const TestSocket&) = delete;
    ~TestSocket();

    std::intptr_t get() const { return handle_; }
    explicit operator bool() const { return handle_ != -1; }

private:
    std::intptr_t handle_ = -1;
};

// A blocking connection to 127.0.0.1:port; every later wait on it is
// bounded by a guard of a minute, and small writes go out at once (no
// Nagle delay). Throws std::runtime_error when it cannot connect.
TestSocket connect_to(int port);

// Opens `count` connections to 127.0.0.1:port at once and waits (bounded)
// until each is set up; the number that were.
std::size_t connect_many(int port, std::size_t count, std::vector<TestSocket>& into);

// What a blocking send or receive did: the bytes, 0 at the end of the
// stream (receive), negative on an error or at the guard.
long long send_some(const TestSocket& socket, std::string_view bytes);
long long receive_some(const TestSocket& socket, char* buffer, std::size_t size);

// A receive that does not wait: the bytes, 0 at the end, negative when
// nothing has arrived or on an error.
long long receive_waiting(const TestSocket& socket, char* buffer, std::size_t size);

// Closes the sending half: the peer reads the end of the stream.
void shutdown_sending(const TestSocket& socket);

// Which of `sockets` have something to read (or have ended) within `wait`;
// all false when none has.
std::vector<bool> readable(const std::vector<const TestSocket*>& sockets, std::chrono::milliseconds wait);

// A socket listening on 127.0.0.1 on a port the system chose.
TestSocket listen_loopback(int& port);
// The next connection waiting on it; an empty socket when there is none.
TestSocket accept_from(const TestSocket& listening);

// A port on which nothing listens (just released by the test).
int free_port();

}  // namespace nk::test
