// Where senders find a running listener: listener.json in its perch, mode
// 0600 so that only the owner of the tool home can read the secret:
//   {"port":40123,"secret":"<64 hex digits>","pid":1234}
// The listener holds a write lock on listener.lock (an open file
// description lock on POSIX, LockFileEx on Windows) for its whole life, so at most one runs per perch, and
// a free lock proves that none does. Whether a listener runs is judged by
// that lock alone: a pid can be reused by any process, of any user, once
// the listener has died.
#pragma once

#include <optional>
#include <string>

#include "kiv/fs.h"
#include "kiv/perch.h"

namespace kiv {

struct ListenerInfo {
    int port = 0;
    std::string secret;
    long long pid = 0;
};

// The published listener, whether or not its process still runs.
std::optional<ListenerInfo> read_listener(const Perch& perch);

// The published listener while a listener holds the perch's lock. A stale
// file, left by a listener that died without withdrawing it, gives nullopt.
std::optional<ListenerInfo> live_listener(const Perch& perch);

// True while a listener holds the perch's lock. Looks without taking it.
bool listener_running(const Perch& perch);

void publish_listener(const Perch& perch, const ListenerInfo& info);
void withdraw_listener(const Perch& perch);

// Takes the perch's listener lock without waiting long; an empty Fd when
// another process holds it.
Fd try_lock_listener(const Perch& perch);

}  // namespace kiv
