// Messages at rest in a perch. Queued messages wait in inbox/ until a
// listener prints them; printed ones move to received/, where `reply` still
// finds them and where the listener sees which message ids it has printed.
// Every message file is written under a temporary name and renamed into
// place whole, so a reader never sees part of one.
//
// File name: a 20-digit sequence number from the perch's counter, '-', the
// message id (32 hex digits), ".msg"; sorted by name the files are in queue
// order. The content is a message file (message_file.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/message_file.h"
#include "kiv/perch.h"

namespace kiv {

// Queues a message (its id chosen by the sender) in the perch's inbox;
// returns its file name once the file is complete.
std::string enqueue(const Perch& perch, const Message& message);

// The queued messages in queue order. A file that cannot be decoded, or a
// link standing in the inbox, is set aside (renamed to end in ".bad", never
// deleted) and reported on stderr.
std::vector<Message> queued(const Perch& perch);

std::size_t queued_count(const Perch& perch);

// Moves printed messages from the inbox to the received store.
void mark_received(const Perch& perch, const std::vector<Message>& messages);

// Removes queued messages that were printed already (another copy of the
// same message id is in the received store).
void discard_queued(const Perch& perch, const std::vector<Message>& messages);

// Keeps a message handed over directly in the received store.
void store_received(const Perch& perch, const Message& message);

// The message ids named in the received store, oldest first.
std::vector<std::string> received_ids(const Perch& perch);

// The newest message from `from` in the inbox or the received store.
std::optional<Message> newest_from(const Perch& perch, std::string_view from);

// The received store keeps this many of the newest messages.
inline constexpr std::size_t received_kept = 200;

}  // namespace kiv
