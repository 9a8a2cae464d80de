// The sender's side of a listener connection: connect to 127.0.0.1 on the
// published port, have the listener prove that it knows the perch's secret,
// prove it in turn (handshake.h), send one request and wait for the
// acknowledgement. Whoever answers on the port learns nothing of the
// request unless it has proved itself first.
#pragma once

#include <string_view>

#include "kiv/listener_file.h"

namespace kiv {

enum class TalkOutcome {
    acked,          // the listener took the request
    not_listening,  // nobody listens there, or the connection closed unanswered
    no_answer,      // connected, but no acknowledgement in time
    impostor,       // the peer on the port could not prove that it knows the secret
};

// Sends one request frame (a payload from wire.h) to the listener.
TalkOutcome talk_to_listener(const ListenerInfo& listener, std::string_view request_payload);

}  // namespace kiv
