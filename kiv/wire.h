// The frames spoken between senders and a listener over TCP. A frame is a
// 4-byte big-endian payload length followed by the payload; the first
// payload byte says what it is:
//   'A' secret   first frame of every connection; proves the sender may
//                write to the perch (any other first frame: dropped)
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

namespace kiv {

inline constexpr std::size_t max_frame_payload = 1 << 20;

enum class FrameKind : char {
    auth = 'A',
    message = 'M',
    wake = 'W',
    stop = 'S',
    ack = 'K',
};

std::string encode_frame(std::string_view payload);

std::string auth_payload(std::string_view secret);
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
    // Takes the next whole frame's payload out of the buffer.
    Status next(std::string& payload);

private:
    std::string buffer_;
};

}  // namespace kiv
