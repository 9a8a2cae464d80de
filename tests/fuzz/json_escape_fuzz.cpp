// The JSON escaper: its output holds no raw control byte and no bare quote,
// and a JSON reader gets the original bytes back.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runner/text/escape.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads the content of a JSON string (without its quotes) back into bytes,
// as a strict reader does; nothing when the content is not a valid string.
// Only \u escapes below U+0080 are expected, since the escaper writes no
// others.
std::optional<std::string> read_json_string(std::string_view content) {
    std::string out;
    for (std::size_t i = 0; i < content.size(); ++i) {
        const auto c = static_cast<unsigned char>(content[i]);
        if (c < 0x20 || c == '"') return std::nullopt;
        if (c != '\\') {
            out.push_back(static_cast<char>(c));
            continue;
        }
        if (++i == content.size()) return std::nullopt;
        switch (content[i]) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                if (content.size() - i - 1 < 4) return std::nullopt;
                int value = 0;
                for (std::size_t k = 1; k <= 4; ++k) {
                    const int digit = hex_value(content[i + k]);
                    if (digit < 0) return std::nullopt;
                    value = value * 16 + digit;
                }
                if (value >= 0x80) return std::nullopt;
                out.push_back(static_cast<char>(value));
                i += 4;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using nk::fuzz::require;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string escaped = nk::json_escape(input);

    for (char c : escaped) {
        const auto byte = static_cast<unsigned char>(c);
        require(byte >= 0x20 && byte != 0x7f, "no raw control byte or DEL");
    }
    const auto read = read_json_string(escaped);
    require(read.has_value(), "output is the content of a JSON string");
    require(*read == input, "reading it back gives the input bytes");
    // Bytes from 0x80 up pass unchanged, so valid text stays valid text.
    if (nk::fuzz::valid_utf8(input)) require(nk::fuzz::valid_utf8(escaped), "valid UTF-8 stays valid");
    return 0;
}
