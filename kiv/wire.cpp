/*
 * Builds and takes apart the frames exchanged over a connection. Outgoing payloads are made first
 * and then wrapped by encode_frame; incoming bytes gather in a FrameReader, whose next() strips
 * the length, and a message payload then goes through parse_message_payload. Both directions share
 * the big-endian helpers, so the two sides agree whatever the host's byte order.
 */
#include "kiv/wire.h"

#include "kiv/ids.h"

namespace kiv {
namespace {

void put_u32(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>((value >> 24) & 0xff));
    out.push_back(static_cast<char>((value >> 16) & 0xff));
    out.push_back(static_cast<char>((value >> 8) & 0xff));
    out.push_back(static_cast<char>(value & 0xff));
}

std::uint32_t get_u32(std::string_view in) {
    // Through unsigned char first: where char is signed, a byte 0xff would otherwise widen to
    // 0xffffffff and spoil the bits above it.
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])); };
    return (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
}

}  // namespace

std::string encode_frame(std::string_view payload) {
    std::string out;
    out.reserve(4 + payload.size());
    put_u32(out, static_cast<std::uint32_t>(payload.size()));
    out.append(payload);
    return out;
}

std::string message_payload(std::string_view id, std::string_view from, std::string_view body) {
    std::string out(1, static_cast<char>(FrameKind::message));
    out.append(id);
    put_u32(out, static_cast<std::uint32_t>(from.size()));
    out.append(from);
    out.append(body);
    return out;
}

std::string kind_payload(FrameKind kind) { return std::string(1, static_cast<char>(kind)); }

std::optional<WireMessage> parse_message_payload(std::string_view payload) {
    // Kind byte, id and sender length: with a 32-digit id, 1 + 32 + 4 = 37 bytes. The body may be
    // empty.
    constexpr std::size_t fixed = 1 + message_id_length + 4;
    if (payload.size() < fixed || payload[0] != static_cast<char>(FrameKind::message)) return std::nullopt;
    std::string_view id = payload.substr(1, message_id_length);
    if (!is_message_id(id)) return std::nullopt;
    std::uint32_t from_size = get_u32(payload.substr(1 + message_id_length, 4));
    // Cannot wrap, as the size was checked against `fixed` above; adding from_size to `fixed`
    // instead could overflow where size_t has 32 bits.
    if (from_size > payload.size() - fixed) return std::nullopt;
    std::string_view from = payload.substr(fixed, from_size);
    if (id_problem(from)) return std::nullopt;
    WireMessage message;
    message.id = std::string(id);
    message.from = std::string(from);
    message.body = std::string(payload.substr(fixed + from_size));
    return message;
}

FrameReader::Status FrameReader::next(std::string& payload, std::size_t limit) {
    if (buffer_.size() < 4) return Status::need_more;
    std::uint32_t size = get_u32(buffer_);
    // Checked before any reserve below, so an announced length alone cannot claim more than
    // `limit`. The buffer is left as it is.
    if (size == 0 || size > limit) return Status::malformed;
    if (buffer_.size() - 4 < size) {
        // Room for the whole frame at once, rather than doubling towards it.
        buffer_.reserve(4 + std::size_t{size});
        return Status::need_more;
    }
    if (buffer_.size() == 4 + std::size_t{size}) {
        // The usual case, one frame buffered: no copy of a large payload.
        buffer_.erase(0, 4);
        // The caller's old string becomes the buffer, so its content must be cleared before the
        // next feed.
        payload.swap(buffer_);
        buffer_.clear();
        return Status::frame;
    }
    payload.assign(buffer_, 4, size);
    buffer_.erase(0, 4 + size);
    return Status::frame;
}

}  // namespace kiv
