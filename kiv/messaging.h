// The sender's side of a message: straight to a running listener when one
// answers, otherwise into the target's spool.
#pragma once

#include <string_view>

#include "kiv/perch.h"

namespace kiv {

enum class Route {
    handed_over,  // the listener acknowledged it
    spooled,      // it waits, complete, in the target's inbox
    dropped,      // only in the double: nothing was stored
};

// Hands the message to the target's listener; when none answers (or the
// message is too large for one frame) queues it and then wakes a listener
// that may have started meanwhile. Returns only once the message is safe.
Route deliver_message(const Perch& target, std::string_view from, std::string_view body);

// Queues the message; a normal one also wakes the target's listener, a
// deferred one waits for the next wake.
void send_message(const Perch& target, std::string_view from, std::string_view body, bool deferred);

// Asks the target's running listener, if any, to drain its spool.
void wake_listener(const Perch& target);

}  // namespace kiv
