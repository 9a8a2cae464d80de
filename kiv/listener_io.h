// What a listener waits on and writes to: its sockets, its standard output,
// and a stop from outside the connection, which ends it cleanly even while
// nobody reads what it prints. On POSIX that stop is SIGTERM, SIGINT or
// SIGHUP; on Windows it is Ctrl+C, Ctrl+Break, closing the console, or the
// listener's stop event, which only the owner of the tool home can set (and
// `kiv stop` does when the listener cannot answer its request). One file per
// system (listener_io_posix.cpp, listener_io_windows.cpp).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/net.h"

namespace kiv {

class ListenerIo {
public:
    // Starts catching the stops from outside; the stop event (where there is
    // one) is named after the listener's `secret`. Raises a SystemError.
    explicit ListenerIo(const std::string& secret);
    ~ListenerIo();
    ListenerIo(const ListenerIo&) = delete;
    ListenerIo& operator=(const ListenerIo&) = delete;

    // Makes `listening`, or a connection accepted from it, one that wait()
    // can report; call it before waiting on the socket.
    void watch_listening(const Socket& listening);
    void watch_connection(const Socket& connection);

    struct Ready {
        bool stop = false;       // a stop from outside came
        bool listening = false;  // a connection may be waiting
        std::vector<bool> connections;  // which of `connections` may be read
    };
    // Waits until a stop from outside comes, `listening` (when `accepting`)
    // has a connection waiting, one of `connections` has something to read
    // or to say, or `timeout_ms` passes (-1: no limit). Raises a SystemError
    // when the wait itself fails.
    Ready wait(const Socket& listening, bool accepting, const std::vector<const Socket*>& connections,
               long long timeout_ms);

    // Writes `text` whole to standard output, unless a stop from outside
    // comes first; failed when standard output cannot be written.
    enum class Printed { whole, stopped, failed };
    Printed print(std::string_view text);

    // Waits up to `ms` for a stop from outside; true when one came.
    bool stopped_within(long long ms);

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Asks the listener that published `secret` and `pid` to stop by the means
// the system has besides its connection (the stop event on Windows), and
// waits up to `wait_ms` for it to end. False where there are no such means
// or the request could not be made.
bool stop_from_outside(const std::string& secret, long long pid, long long wait_ms);

}  // namespace kiv
