/*
 * Builds length-prefixed frames and takes one connection to a listener through hello, proof and
 * whatever bytes a test wants to send. Received bytes wait in buffered_, which both readers use up
 * before they return anything newer. The nonces link the handshake's steps: say_hello stores both
 * and prove uses them, so say_hello has to run first.
 */
#include "tests/kiv/raw_peer.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

#include "kiv/handshake.h"

namespace nk::test {

Published published(const TempHome& home, const std::string& id) {
    auto json = nlohmann::json::parse(slurp(home.perch(id) / "listener.json"));
    return {json.at("port").get<int>(), json.at("secret").get<std::string>()};
}

std::string big_endian(std::uint32_t value) {
    std::string out;
    // Highest byte first: 258 becomes 00 00 01 02.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
    return out;
}

std::string frame(const std::string& payload) {
    return big_endian(static_cast<std::uint32_t>(payload.size())) + payload;
}

std::string message_frame(const std::string& from, const std::string& body, const std::string& id) {
    // Only the sender carries a length; the body is whatever remains of the frame.
    return frame("M" + id + big_endian(static_cast<std::uint32_t>(from.size())) + from + body);
}

PeerConnection::PeerConnection(int port) : socket_(connect_to(port)) {}

void PeerConnection::send(const std::string& bytes) {
    std::string_view rest = bytes;
    // One call may take only part of the bytes. An error ends the loop without telling the caller.
    while (!rest.empty()) {
        long long n = send_some(socket_, rest);
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

void PeerConnection::half_close() { shutdown_sending(socket_); }

std::optional<std::string> PeerConnection::read_frame() {
    char buf[256];
    for (;;) {
        if (buffered_.size() >= 4) {
            // Without the step through unsigned char, a byte from 0x80 up would be sign-extended
            // where char is signed and spoil the size.
            auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(buffered_[i])); };
            std::size_t size = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
            // A size of 5 needs 9 bytes; with 12 buffered, the payload is bytes 4 to 8 and 3 bytes
            // stay for the next call.
            if (buffered_.size() >= 4 + size) {
                std::string payload = buffered_.substr(4, size);
                buffered_.erase(0, 4 + size);
                return payload;
            }
        }
        long long n = receive_some(socket_, buf, sizeof buf);
        // The bytes of an unfinished frame stay in buffered_, where read_rest still finds them.
        if (n <= 0) return std::nullopt;
        buffered_.append(buf, static_cast<std::size_t>(n));
    }
}

std::string PeerConnection::read_rest() {
    std::string answer = std::move(buffered_);
    buffered_.clear();
    char buf[256];
    long long n;
    while ((n = receive_some(socket_, buf, sizeof buf)) > 0) answer.append(buf, static_cast<std::size_t>(n));
    return answer;
}

bool PeerConnection::handshake(const std::string& secret) {
    bool proved = say_hello(secret);
    prove(secret);
    return proved;
}

bool PeerConnection::say_hello(const std::string& secret) {
    nonce_ = kiv::new_nonce();
    send(frame(kiv::hello_payload(nonce_)));
    auto answer = read_frame();
    // The nonce follows the payload's first byte, so the answer must be longer than the nonce
    // itself. A missing or shorter answer leaves the nonce empty, and prove can still send a
    // proof.
    listener_nonce_ = answer && answer->size() > kiv::nonce_length ? answer->substr(1, kiv::nonce_length) : "";
    return answer && kiv::check_listener_proof(secret, nonce_, *answer).has_value();
}

void PeerConnection::prove(const std::string& secret) {
    send(frame(kiv::sender_proof_payload(secret, nonce_, listener_nonce_)));
}

std::string raw_exchange(int port, const std::string& bytes, bool half_close) {
    PeerConnection peer(port);
    peer.send(bytes);
    if (half_close) peer.half_close();
    return peer.read_rest();
}

std::string authenticated_exchange(int port, const std::string& secret, const std::string& bytes, bool half_close) {
    PeerConnection peer(port);
    peer.handshake(secret);
    peer.send(bytes);
    if (half_close) peer.half_close();
    return peer.read_rest();
}

}  // namespace nk::test
