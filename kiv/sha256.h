// SHA-256 and HMAC-SHA-256, for the keyed proofs that a sender and a
// listener exchange (handshake.h). Small and self-contained; checked
// against the published test vectors in tests/kiv/sha256_test.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kiv {

using Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    void update(std::string_view bytes);
    Digest finish();

private:
    void block(const std::uint8_t* data);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;  // bytes hashed so far
};

Digest sha256(std::string_view bytes);

Digest hmac_sha256(std::string_view key, std::string_view message);

// Lower-case hex of a digest (64 characters).
std::string to_hex(const Digest& digest);

}  // namespace kiv
