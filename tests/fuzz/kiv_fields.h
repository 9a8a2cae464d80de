// Independent checks of the fields a kiv message carries, for the fuzz
// targets of kiv's readers: what every accepted message must satisfy,
// written apart from the code under test.
#pragma once

#include <string_view>

namespace nk::fuzz {

// A message id: 32 lower-case hexadecimal digits.
inline bool hex_id(std::string_view id) {
    if (id.size() != 32) return false;
    for (char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// A sender id that names no path and holds no control character.
inline bool plain_sender(std::string_view from) {
    if (from.empty() || from.size() > 128 || from == "." || from == "..") return false;
    for (char c : from) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || byte < 0x20 || byte == 0x7f) return false;
    }
    return true;
}

}  // namespace nk::fuzz
