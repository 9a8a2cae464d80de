// How large a message may be. A bound on every message keeps what a sender,
// a listener or a reader of the spool holds in memory small, whatever
// arrives on standard input, over the network or in the inbox.
#pragma once

#include <cstddef>

namespace kiv {

// The largest message body, in bytes (1 MiB).
inline constexpr std::size_t max_body_bytes = std::size_t{1} << 20;

// Room for what travels with a body: a message file's header line and the
// sender, or a frame's kind, message id and sender.
inline constexpr std::size_t max_envelope_bytes = 4096;

// The largest message file in a spool; a larger one is set aside unread.
inline constexpr std::size_t max_message_file_bytes = max_body_bytes + max_envelope_bytes;

// The connections a listener serves at once. When all are taken, a new one
// still gets in if an unauthenticated one can make room; otherwise it waits
// in the socket's backlog.
inline constexpr std::size_t max_served_connections = 128;

}  // namespace kiv
