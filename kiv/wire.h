// The frames spoken between senders and a listener over TCP. A frame is a
// 4-byte big-endian payload length followed by the payload; the first
// payload byte says what it is:
//   'H' hello    first frame of every connection: the sender's nonce
//   'P' proof    the listener's answer: its nonce and its proof
//   'A' proof    the sender's proof; only then may it send a request
//                (handshake.h; anything out of this order: dropped)
//   'M' message  the message id (32 hex digits, chosen by the sender),
//                4-byte big-endian sender length, sender, body
//   'W'          wake: drain the spool
//   'S'          stop: withdraw and exit
//   'K'          the listener's acknowledgement of one request
// Empty and oversized frames are malformed: the connection is closed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kiv/limits.h"

namespace kiv {

// The largest frame: a message with the largest body.
inline constexpr std::size_t max_frame_payload = max_body_bytes + max_envelope_bytes;
// The largest frame before the sender has proved itself: handshake frames
// are far smaller, and a peer that proved nothing gets little memory.
inline constexpr std::size_t max_handshake_payload = 4096;

enum class FrameKind : char {
    hello = 'H',
    proof = 'P',
    auth = 'A',
    message = 'M',
    wake = 'W',
    stop = 'S',
    ack = 'K',
};

std::string encode_frame(std::string_view payload);

std::string message_payload(std::string_view id, std::string_view from, std::string_view body);
std::string kind_payload(FrameKind kind);

struct WireMessage {
    std::string id;
    std::string from;
    std::string body;
};

// The id, sender and body of an 'M' payload; nullopt when malformed or when
// the message id or the sender id is not one a kiv sender would send.
std::optional<WireMessage> parse_message_payload(std::string_view payload);

// Cuts frames out of a byte stream as it arrives.
class FrameReader {
public:
    enum class Status { need_more, frame, malformed };

    void feed(std::string_view bytes) { buffer_.append(bytes); }
    // Takes the next whole frame's payload out of the buffer; a frame
    // announced larger than `limit` is malformed.
    Status next(std::string& payload, std::size_t limit = max_frame_payload);
    // Bytes fed and not yet taken out.
    std::size_t buffered() const { return buffer_.size(); }

private:
    std::string buffer_;
};

}  // namespace kiv
