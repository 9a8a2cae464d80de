// Talking to a running kiv listener byte by byte, as a peer that may or may
// not know its secret: the frames, the published port, the handshake, one
// exchange.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tests/kiv/kiv_process.h"
#include "tests/kiv/test_net.h"

namespace nk::test {

struct Published {
    int port = 0;
    std::string secret;
};

// The port and secret the listener of `id` published in its perch.
Published published(const TempHome& home, const std::string& id);

// A 4-byte big-endian number, as frames carry their lengths.
std::string big_endian(std::uint32_t value);

// A 4-byte big-endian length, then the payload.
std::string frame(const std::string& payload);

inline const std::string some_message_id = "00000000000000000000000000000001";

// An 'M' frame: message id, sender length, sender, body.
std::string message_frame(const std::string& from, const std::string& body, const std::string& id = some_message_id);

// One connection to 127.0.0.1:port. A hang guard bounds every wait.
class PeerConnection {
public:
    explicit PeerConnection(int port);
    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;

    const TestSocket& socket() const { return socket_; }
    // Sends what it can; the listener may close before reading it all.
    void send(const std::string& bytes);
    void half_close();
    // The next frame's payload; nullopt when the connection ended first.
    std::optional<std::string> read_frame();
    // Everything until the listener closes the connection.
    std::string read_rest();
    // Says hello, reads the listener's answer and sends the proof made with
    // `secret`, as a sender does (whether or not the listener's proof holds:
    // a peer that tests the listener goes on regardless). True when the
    // listener proved that it knows `secret`.
    bool handshake(const std::string& secret);
    // The handshake's two steps: the hello with its answer (true when the
    // listener proved `secret`), then the peer's own proof.
    bool say_hello(const std::string& secret);
    void prove(const std::string& secret);

private:
    TestSocket socket_;
    std::string buffered_;
    std::string nonce_;
    std::string listener_nonce_;
};

// Connects to 127.0.0.1:port, sends `bytes`, and returns everything the
// listener answers until it closes the connection (with `half_close`, our
// end of writing is closed first).
std::string raw_exchange(int port, const std::string& bytes, bool half_close);

// The same after the handshake with `secret`: what the listener answers to
// `bytes` once the peer has sent its proof.
std::string authenticated_exchange(int port, const std::string& secret, const std::string& bytes, bool half_close);

}  // namespace nk::test
