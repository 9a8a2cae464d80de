// The handshake of the reference kiv's sender and listener, fed bytes a
// peer could send. The first input byte picks what is fuzzed:
//   0: the rest is a frame payload offered as a hello, as the listener's
//      proof and as the sender's proof, for a fixed secret and nonces; what
//      is accepted must be exactly what the side that knows the secret
//      makes, and a hello carries a nonce of 32 lower-case hex digits;
//   1: the rest is split into a secret and a message: a proof made with
//      the secret is accepted, the same proof with any one byte changed (the
//      second byte picks it) or under another label is refused, and the
//      keyed hash comes out the same whole and in pieces;
//   2: the rest is a byte stream cut into frames with the limit before
//      authentication: no frame over it comes out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kiv/handshake.h"
#include "kiv/sha256.h"
#include "kiv/wire.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

const std::string secret(64, 'c');
const std::string sender_nonce = "0123456789abcdef0123456789abcdef";
const std::string listener_nonce = "00112233445566778899aabbccddeeff";

bool hex_nonce(std::string_view text) {
    if (text.size() != 32) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

void offered_payload(std::string_view payload) {
    using nk::fuzz::require;
    if (auto nonce = kiv::parse_hello(payload)) {
        require(hex_nonce(*nonce), "a hello carries 32 lower-case hex digits");
        require(kiv::hello_payload(*nonce) == payload, "an accepted hello is one a sender makes");
    }
    if (auto nonce = kiv::check_listener_proof(secret, sender_nonce, payload)) {
        require(kiv::listener_proof_payload(secret, sender_nonce, *nonce) == payload,
                "an accepted listener proof is one the listener makes");
    }
    if (kiv::check_sender_proof(secret, sender_nonce, listener_nonce, payload)) {
        require(kiv::sender_proof_payload(secret, sender_nonce, listener_nonce) == payload,
                "an accepted sender proof is one the sender makes");
    }
}

void proofs_for(std::string_view rest) {
    using nk::fuzz::require;
    if (rest.empty()) return;
    const std::size_t pick = static_cast<unsigned char>(rest[0]);
    rest.remove_prefix(1);
    const std::string key(rest.substr(0, rest.size() / 2));
    const std::string message(rest.substr(rest.size() / 2));

    const std::string listener = kiv::listener_proof_payload(key, sender_nonce, listener_nonce);
    const std::string sender = kiv::sender_proof_payload(key, sender_nonce, listener_nonce);
    require(kiv::check_listener_proof(key, sender_nonce, listener) == listener_nonce, "a listener proof holds");
    require(kiv::check_sender_proof(key, sender_nonce, listener_nonce, sender), "a sender proof holds");
    std::string changed = listener;
    changed[pick % changed.size()] ^= 1;
    require(!kiv::check_listener_proof(key, sender_nonce, changed), "a changed listener proof is refused");
    changed = sender;
    changed[pick % changed.size()] ^= 1;
    require(!kiv::check_sender_proof(key, sender_nonce, listener_nonce, changed), "a changed sender proof is refused");
    require(!kiv::check_sender_proof(key, sender_nonce, listener_nonce, "A" + listener.substr(1 + kiv::nonce_length)),
            "a listener proof is no sender proof");

    kiv::Sha256 pieces;
    const std::size_t cut = message.empty() ? 0 : pick % message.size();
    pieces.update(std::string_view(message).substr(0, cut));
    pieces.update(std::string_view(message).substr(cut));
    require(pieces.finish() == kiv::sha256(message), "the same digest whole and in pieces");
}

void frames_before_authentication(std::string_view stream) {
    kiv::FrameReader reader;
    reader.feed(stream);
    std::string payload;
    while (reader.next(payload, kiv::max_handshake_payload) == kiv::FrameReader::Status::frame) {
        nk::fuzz::require(!payload.empty() && payload.size() <= kiv::max_handshake_payload,
                          "frames before authentication within their limit");
        offered_payload(payload);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            offered_payload(rest);
            break;
        case 1:
            proofs_for(rest);
            break;
        default:
            frames_before_authentication(rest);
            break;
    }
    return 0;
}
