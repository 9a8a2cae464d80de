/*
 * Builds and checks the handshake payloads: one frame-kind byte, then hex text of fixed length.
 * Nothing is kept between calls, so the caller carries both nonces from step to step. The listener
 * feeds the nonce from parse_hello into listener_proof_payload; the sender gets the listener's
 * nonce from check_listener_proof and needs it for sender_proof_payload. Each checker recomputes
 * the expected proof with the same helper as its builder, so a change to a helper must reach both
 * peers.
 */
#include "kiv/handshake.h"

#include "kiv/fs.h"
#include "kiv/sha256.h"
#include "kiv/wire.h"

namespace kiv {
namespace {

// Upper-case digits fail, so each nonce value has a single accepted spelling.
bool is_hex(std::string_view text, std::size_t length) {
    if (text.size() != length) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The labels keep the two proofs apart: a listener's proof is never a
// sender's, even for the same nonces.
std::string proof(std::string_view secret, std::string_view label, std::string_view first, std::string_view second) {
    // The hashed text is label, newline, first, newline, second; a newline is no hex digit, so it
    // cannot be part of a checked nonce.
    std::string message(label);
    message.push_back('\n');
    message.append(first);
    message.push_back('\n');
    message.append(second);
    return to_hex(hmac_sha256(secret, message));
}

std::string listener_proof(std::string_view secret, std::string_view sender_nonce, std::string_view listener_nonce) {
    return proof(secret, "kiv listener proof", sender_nonce, listener_nonce);
}

// Takes its nonces in the same order as listener_proof but hashes the listener's first.
std::string sender_proof(std::string_view secret, std::string_view sender_nonce, std::string_view listener_nonce) {
    return proof(secret, "kiv sender proof", listener_nonce, sender_nonce);
}

}  // namespace

std::string new_nonce() { return random_hex(nonce_length / 2); }

std::string hello_payload(std::string_view sender_nonce) {
    std::string out(1, static_cast<char>(FrameKind::hello));
    out.append(sender_nonce);
    return out;
}

std::optional<std::string> parse_hello(std::string_view payload) {
    // The empty test must come first, since payload[0] on an empty view is undefined.
    if (payload.empty() || payload[0] != static_cast<char>(FrameKind::hello)) return std::nullopt;
    std::string_view nonce = payload.substr(1);
    if (!is_hex(nonce, nonce_length)) return std::nullopt;
    return std::string(nonce);
}

std::string listener_proof_payload(std::string_view secret, std::string_view sender_nonce,
                                   std::string_view listener_nonce) {
    std::string out(1, static_cast<char>(FrameKind::proof));
    out.append(listener_nonce);
    out.append(listener_proof(secret, sender_nonce, listener_nonce));
    return out;
}

std::optional<std::string> check_listener_proof(std::string_view secret, std::string_view sender_nonce,
                                                std::string_view payload) {
    // Exactly 1 + 32 + 64 = 97 bytes, which keeps both substr calls below in range and leaves 64
    // for the proof.
    if (payload.size() != 1 + nonce_length + proof_length || payload[0] != static_cast<char>(FrameKind::proof)) {
        return std::nullopt;
    }
    std::string_view listener_nonce = payload.substr(1, nonce_length);
    if (!is_hex(listener_nonce, nonce_length)) return std::nullopt;
    // The proof covers the nonce just read, so a nonce altered on the way fails here.
    if (!same_bytes(payload.substr(1 + nonce_length), listener_proof(secret, sender_nonce, listener_nonce))) {
        return std::nullopt;
    }
    return std::string(listener_nonce);
}

std::string sender_proof_payload(std::string_view secret, std::string_view sender_nonce,
                                 std::string_view listener_nonce) {
    std::string out(1, static_cast<char>(FrameKind::auth));
    out.append(sender_proof(secret, sender_nonce, listener_nonce));
    return out;
}

bool check_sender_proof(std::string_view secret, std::string_view sender_nonce, std::string_view listener_nonce,
                        std::string_view payload) {
    if (payload.size() != 1 + proof_length || payload[0] != static_cast<char>(FrameKind::auth)) return false;
    return same_bytes(payload.substr(1), sender_proof(secret, sender_nonce, listener_nonce));
}

bool same_bytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Differences accumulate: 'a' ^ 'b' sets 3, and later equal bytes cannot clear it.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace kiv
