#include "tests/kiv/raw_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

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

std::string frame(const std::string& payload) {
    std::uint32_t size = htonl(static_cast<std::uint32_t>(payload.size()));
    return std::string(reinterpret_cast<const char*>(&size), 4) + payload;
}

std::string message_frame(const std::string& from, const std::string& body, const std::string& id) {
    std::uint32_t size = htonl(static_cast<std::uint32_t>(from.size()));
    return frame("M" + id + std::string(reinterpret_cast<const char*>(&size), 4) + from + body);
}

PeerConnection::PeerConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    // Only a guard against a listener that never answers.
    timeval guard{60, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
    // The proof and the request go out as two writes: without this, the
    // second would wait for the first to be acknowledged.
    int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd_);
        throw std::runtime_error("cannot connect to the listener");
    }
}

PeerConnection::~PeerConnection() { ::close(fd_); }

void PeerConnection::send(const std::string& bytes) {
    std::string_view rest = bytes;
    while (!rest.empty()) {
        ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

void PeerConnection::half_close() { ::shutdown(fd_, SHUT_WR); }

std::optional<std::string> PeerConnection::read_frame() {
    char buf[256];
    for (;;) {
        if (buffered_.size() >= 4) {
            auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(buffered_[i])); };
            std::size_t size = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
            if (buffered_.size() >= 4 + size) {
                std::string payload = buffered_.substr(4, size);
                buffered_.erase(0, 4 + size);
                return payload;
            }
        }
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return std::nullopt;
        buffered_.append(buf, static_cast<std::size_t>(n));
    }
}

std::string PeerConnection::read_rest() {
    std::string answer = std::move(buffered_);
    buffered_.clear();
    char buf[256];
    ssize_t n;
    while ((n = ::recv(fd_, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<std::size_t>(n));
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
