#include "tests/kiv/raw_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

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

std::string raw_exchange(int port, const std::string& bytes, bool half_close) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    // Only a guard against a listener that never answers.
    timeval guard{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot connect to the listener");
    }
    std::string_view rest = bytes;
    while (!rest.empty()) {
        ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;  // the listener may close before reading it all
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (half_close) ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buf[256];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return answer;
}

}  // namespace nk::test
