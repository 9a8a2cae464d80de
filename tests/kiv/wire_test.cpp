#include "kiv/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiv {
namespace {

std::string header(std::uint32_t size) {
    return std::string{static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                       static_cast<char>(size)};
}

TEST(FrameReader, CutsFramesFedInPiecesAndTogether) {
    std::string stream = encode_frame("first") + encode_frame(std::string("\0second\n", 8)) + encode_frame("x");
    // Fed one byte at a time, then all at once: the same frames come out.
    for (std::size_t chunk : {std::size_t{1}, stream.size()}) {
        FrameReader reader;
        std::vector<std::string> frames;
        for (std::size_t at = 0; at < stream.size(); at += chunk) {
            reader.feed(std::string_view(stream).substr(at, chunk));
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

TEST(MessagePayload, CarriesSenderAndBinaryBody) {
    std::string body("line one\n\0\xff tail", 16);
    auto parsed = parse_message_payload(message_payload("sender-1", body));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->from, "sender-1");
    EXPECT_EQ(parsed->body, body);
}

TEST(MessagePayload, RefusesPayloadsWhoseSenderLengthDoesNotFit) {
    const std::string cases[] = {
        "",
        "M",
        "M" + header(1),          // sender of one byte missing
        "W" + header(0) + "body", // not a message
        "M" + header(0xffffffffu) + "abc",
    };
    for (const std::string& payload : cases) EXPECT_FALSE(parse_message_payload(payload)) << payload.size();
}

}  // namespace
}  // namespace kiv
