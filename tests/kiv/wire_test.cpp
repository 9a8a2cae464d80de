/*
 * Checks how bytes on the wire are cut into frames and how a message payload is packed and parsed
 * again. A frame is a four-byte length, most significant byte first, then that many payload bytes.
 * Bytes enter a reader through feed, and next is called until it stops answering frame. Sizes are
 * judged from the length alone, before the body has arrived.
 */
#include "kiv/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiv {
namespace {

// Builds only the length prefix, so a test can announce any size without supplying a body: 5
// becomes the bytes 00 00 00 05.
std::string header(std::uint32_t size) {
    return std::string{static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                       static_cast<char>(size)};
}

TEST(FrameReader, CutsFramesFedInPiecesAndTogether) {
    // The explicit length 8 keeps the leading zero byte; built from the bare literal, the string
    // would be empty.
    std::string stream = encode_frame("first") + encode_frame(std::string("\0second\n", 8)) + encode_frame("x");
    // Fed one byte at a time, then all at once: the same frames come out.
    for (std::size_t chunk : {std::size_t{1}, stream.size()}) {
        FrameReader reader;
        std::vector<std::string> frames;
        for (std::size_t at = 0; at < stream.size(); at += chunk) {
            reader.feed(std::string_view(stream).substr(at, chunk));
            // One feed can complete several frames, so next is drained after each: in the second
            // round a single feed yields all three.
            std::string payload;
            while (reader.next(payload) == FrameReader::Status::frame) frames.push_back(payload);
        }
        EXPECT_EQ(frames, (std::vector<std::string>{"first", std::string("\0second\n", 8), "x"})) << chunk;
    }
}

TEST(FrameReader, RefusesEmptyAndOversizedFramesFromTheHeaderAlone) {
    struct Case {
        const char* name;
        std::string bytes;
        FrameReader::Status expected;
    };
    // The limit itself is allowed: that header waits for its body, while one byte more is refused
    // at once.
    const Case cases[] = {
        {"empty frame", header(0), FrameReader::Status::malformed},
        {"one byte over the limit", header(max_frame_payload + 1), FrameReader::Status::malformed},
        {"absurd length", header(0xffffffffu), FrameReader::Status::malformed},
        {"at the limit, body not yet here", header(max_frame_payload), FrameReader::Status::need_more},
        {"partial header", header(5).substr(0, 3), FrameReader::Status::need_more},
    };
    for (const Case& c : cases) {
        FrameReader reader;
        reader.feed(c.bytes);
        std::string payload;
        EXPECT_EQ(reader.next(payload), c.expected) << c.name;
    }
}

TEST(FrameReader, TheLimitBeforeAuthenticationIsAFewKibibytes) {
    FrameReader reader;
    reader.feed(header(max_handshake_payload + 1));
    std::string payload;
    EXPECT_EQ(reader.next(payload, max_handshake_payload), FrameReader::Status::malformed);
    // A fresh reader, so the refused header does not stand in front of this frame.
    FrameReader fits;
    fits.feed(header(max_handshake_payload) + std::string(max_handshake_payload, 'H'));
    EXPECT_EQ(fits.next(payload, max_handshake_payload), FrameReader::Status::frame);
    EXPECT_EQ(payload.size(), max_handshake_payload);
    // The largest message fits a frame whole.
    EXPECT_GE(max_frame_payload, message_payload(std::string(32, '0'), std::string(128, 's'),
                                                 std::string(max_body_bytes, 'b')).size());
}

const std::string id = "fedcba9876543210fedcba9876543210";

TEST(MessagePayload, CarriesIdSenderAndBinaryBody) {
    // Nine bytes up to the line feed, then the zero byte, 0xff and five more make 16.
    std::string body("line one\n\0\xff tail", 16);
    auto parsed = parse_message_payload(message_payload(id, "sender-1", body));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->id, id);
    EXPECT_EQ(parsed->from, "sender-1");
    EXPECT_EQ(parsed->body, body);
}

TEST(MessagePayload, RefusesMalformedPayloadsAndIdsNoSenderWouldSend) {
    // The accepted order is M, 32 lower-case hex digits, the sender's length, the sender and the
    // body. The literal after \x7f is split because b would otherwise be read as another hex
    // digit.
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"kind only", "M"},
        {"sender of one byte missing", "M" + id + header(1)},
        {"not a message", "W" + id + header(1) + "a" + "body"},
        {"absurd sender length", "M" + id + header(0xffffffffu) + "abc"},
        {"no message id", "M" + header(1) + "a" + "body"},
        {"id in upper case", "M" + std::string(32, 'F') + header(1) + "a"},
        {"id with a blank", "M" + id.substr(1) + " " + header(1) + "a"},
        {"empty sender", "M" + id + header(0) + "body"},
        {"sender with a line end", "M" + id + header(3) + "a\nb" + "body"},
        {"sender with a DEL", "M" + id + header(3) + "a\x7f" "b" + "body"},
        {"sender that names a path", "M" + id + header(2) + ".." + "body"},
    };
    for (const auto& [name, payload] : cases) EXPECT_FALSE(parse_message_payload(payload)) << name;
}

}  // namespace
}  // namespace kiv
