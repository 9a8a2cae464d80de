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

// The file names of the queued messages, in queue order. Temporary files
// that a sender left behind when it died, older than a minute, are removed
// on the way (as they are by enqueue).
std::vector<std::string> queued_names(const Perch& perch);

// One queued message; nullopt when it is gone or bad. A bad one (it cannot
// be decoded, is larger than a message may be, or is a link, a FIFO or
// anything else but a regular file) is set aside (renamed to end in ".bad",
// never deleted) and reported on stderr. Never waits on a FIFO and never
// reads more than one message's worth.
std::optional<Message> read_queued(const Perch& perch, const std::string& name);

// Every queued message in queue order, through read_queued.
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

// The wake mark: a sender that has queued a message and is about to wake
// the perch's listener leaves it; the listener takes it (removes it) before
// each drain and looks for it whenever it has served something, so a wake
// it could not answer in time is not lost.
void leave_wake_mark(const Perch& perch);
// True when there was a mark, which is now removed.
bool take_wake_mark(const Perch& perch);

// The received store keeps this many of the newest messages.
inline constexpr std::size_t received_kept = 200;

}  // namespace kiv
