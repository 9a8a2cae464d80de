// Talking to a running kiv listener byte by byte, as a peer that may or may
// not know its secret: the frames, the published port, one exchange.
#pragma once

#include <string>

#include "tests/kiv/kiv_process.h"

namespace nk::test {

struct Published {
    int port = 0;
    std::string secret;
};

// The port and secret the listener of `id` published in its perch.
Published published(const TempHome& home, const std::string& id);

// A 4-byte big-endian length, then the payload.
std::string frame(const std::string& payload);

inline const std::string some_message_id = "00000000000000000000000000000001";

// An 'M' frame: message id, sender length, sender, body.
std::string message_frame(const std::string& from, const std::string& body, const std::string& id = some_message_id);

// Connects to 127.0.0.1:port, sends `bytes`, and returns everything the
// listener answers until it closes the connection (with `half_close`, our
// end of writing is closed first). A hang guard bounds every wait.
std::string raw_exchange(int port, const std::string& bytes, bool half_close);

}  // namespace nk::test
