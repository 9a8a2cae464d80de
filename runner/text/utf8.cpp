#include "runner/text/utf8.h"

namespace nk {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Lead {
    std::size_t length;      // total bytes of the sequence; 0 when not a lead byte
    unsigned char low = 0;   // allowed range of the second byte
    unsigned char high = 0;
    char32_t bits = 0;       // the code point bits the lead byte carries
};

// Well-formed sequences: the second byte's range depends on the lead byte
// (this excludes overlongs, surrogates and code points above U+10FFFF);
// every later byte is 80..BF.
Lead classify(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF, b & 0x1Fu};
    if (b == 0xE0) return {3, 0xA0, 0xBF, b & 0x0Fu};
    if (b >= 0xE1 && b <= 0xEC) return {3, 0x80, 0xBF, b & 0x0Fu};
    if (b == 0xED) return {3, 0x80, 0x9F, b & 0x0Fu};
    if (b >= 0xEE && b <= 0xEF) return {3, 0x80, 0xBF, b & 0x0Fu};
    if (b == 0xF0) return {4, 0x90, 0xBF, b & 0x07u};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF, b & 0x07u};
    if (b == 0xF4) return {4, 0x80, 0x8F, b & 0x07u};
    return {0};
}

}  // namespace

Utf8Unit decode_utf8(std::string_view bytes) {
    const auto b = static_cast<unsigned char>(bytes.front());
    if (b < 0x80) return {1, char32_t{b}};
    const Lead lead = classify(b);
    if (lead.length == 0) return {1, std::nullopt};
    // Consume the longest prefix that can still start a well-formed
    // sequence; only a complete one has a code point.
    char32_t code = lead.bits;
    std::size_t matched = 1;
    while (matched < lead.length && matched < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[matched]);
        const bool ok = matched == 1 ? (c >= lead.low && c <= lead.high) : (c >= 0x80 && c <= 0xBF);
        if (!ok) break;
        code = (code << 6) | (c & 0x3Fu);
        ++matched;
    }
    if (matched == lead.length) return {matched, code};
    return {matched, std::nullopt};
}

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const Utf8Unit unit = decode_utf8(bytes);
        if (!unit.code) return false;
        bytes.remove_prefix(unit.length);
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const Utf8Unit unit = decode_utf8(bytes);
        if (unit.code) {
            out.append(bytes.substr(0, unit.length));
        } else {
            out.append(kReplacement);
        }
        bytes.remove_prefix(unit.length);
    }
    return out;
}

std::size_t count_characters(std::string_view bytes) {
    std::size_t count = 0;
    while (!bytes.empty()) {
        bytes.remove_prefix(decode_utf8(bytes).length);
        ++count;
    }
    return count;
}

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::size_t cut_before(std::string_view bytes, std::size_t at) {
    for (int back = 0; back < 3 && at > 0 && at < bytes.size() && is_continuation(bytes[at]); ++back) --at;
    return at;
}

std::size_t cut_after(std::string_view bytes, std::size_t at) {
    for (int on = 0; on < 3 && at < bytes.size() && is_continuation(bytes[at]); ++on) ++at;
    return at;
}

}  // namespace nk
