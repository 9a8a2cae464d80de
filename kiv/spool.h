// Messages at rest in a perch. Queued messages wait in inbox/ until a
// listener prints them; printed ones move to received/, where `reply` still
// finds them. Every message file is written under a temporary name and
// renamed into place whole, so a reader never sees part of one.
//
// File name: a 20-digit sequence number from the perch's counter, '-', 8
// random hex digits, ".msg"; sorted by name the files are in queue order.
// File content: a header line "KIVMSG 1 <deferred 0|1> <sender bytes>
// <body bytes>\n", then the sender, then the body, both raw.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/perch.h"

namespace kiv {

struct Message {
    std::string from;
    std::string body;
    bool deferred = false;
    std::string name;  // file name; orders messages within the perch
};

std::string encode_message(const Message& message);
std::optional<Message> decode_message(std::string_view bytes);

// Queues a message in the perch's inbox; returns its file name once the
// file is complete.
std::string enqueue(const Perch& perch, std::string_view from, std::string_view body, bool deferred);

// The queued messages in queue order. A file that cannot be decoded is set
// aside (renamed to end in ".bad", never deleted) and reported on stderr.
std::vector<Message> queued(const Perch& perch);

std::size_t queued_count(const Perch& perch);

// Moves printed messages from the inbox to the received store.
void mark_received(const Perch& perch, const std::vector<Message>& messages);

// Keeps a message handed over directly in the received store.
void store_received(const Perch& perch, std::string_view from, std::string_view body);

// The newest message from `from` in the inbox or the received store.
std::optional<Message> newest_from(const Perch& perch, std::string_view from);

// The received store keeps this many of the newest messages.
inline constexpr std::size_t received_kept = 200;

}  // namespace kiv
