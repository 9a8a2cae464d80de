// The frame reader and the message payload of the reference kiv's
// listener, fed bytes a peer could send: the same frames come out whether
// the bytes arrive whole or in pieces (the first input byte picks the piece
// size), every frame is within the size limit, and an accepted message
// payload carries a well-formed id and sender and encodes back to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/wire.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/kiv_fields.h"

namespace {

struct Cut {
    std::vector<std::string> frames;
    bool malformed = false;
};

Cut cut(std::string_view stream, std::size_t piece) {
    kiv::FrameReader reader;
    Cut out;
    for (std::size_t at = 0; at < stream.size() && !out.malformed; at += piece) {
        reader.feed(stream.substr(at, piece));
        std::string payload;
        for (;;) {
            auto status = reader.next(payload);
            if (status == kiv::FrameReader::Status::need_more) break;
            if (status == kiv::FrameReader::Status::malformed) {
                out.malformed = true;
                break;
            }
            out.frames.push_back(payload);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using nk::fuzz::hex_id;
    using nk::fuzz::plain_sender;
    using nk::fuzz::require;
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 16;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

    const Cut whole = cut(stream, stream.size() + 1);
    const Cut pieces = cut(stream, piece);
    require(whole.frames == pieces.frames, "the same frames whole and in pieces");
    require(whole.malformed == pieces.malformed, "the same verdict whole and in pieces");

    for (const std::string& payload : whole.frames) {
        require(!payload.empty() && payload.size() <= kiv::max_frame_payload, "frames within the size limit");
        require(kiv::encode_frame(payload).substr(4) == payload, "a frame encodes its payload");
        auto message = kiv::parse_message_payload(payload);
        if (!message) continue;
        require(payload[0] == 'M', "only 'M' payloads are messages");
        require(hex_id(message->id), "a message id is 32 lower-case hex digits");
        require(plain_sender(message->from), "a sender id names no path and forges no line");
        require(kiv::message_payload(message->id, message->from, message->body) == payload,
                "a message payload encodes back to itself");
    }
    return 0;
}
