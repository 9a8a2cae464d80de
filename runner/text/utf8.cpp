#include "runner/text/utf8.h"

namespace nk {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Lead {
    int length;              // total bytes of the sequence; 0 when not a lead byte
    unsigned char low = 0;   // allowed range of the second byte
    unsigned char high = 0;
};

// Well-formed sequences: the second byte's range depends on the lead byte
// (this excludes overlongs, surrogates and code points above U+10FFFF);
// every later byte is 80..BF.
Lead classify(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b >= 0xE1 && b <= 0xEC) return {3, 0x80, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b >= 0xEE && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0};
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        const Lead lead = classify(b);
        if (lead.length == 0) {
            out.append(kReplacement);
            ++i;
            continue;
        }
        // Consume the longest prefix that can still start a well-formed
        // sequence; a complete one is copied, a cut-off one is one U+FFFD.
        std::size_t j = i + 1;
        int matched = 1;
        while (matched < lead.length && j < n) {
            const auto c = static_cast<unsigned char>(bytes[j]);
            const bool ok = matched == 1 ? (c >= lead.low && c <= lead.high)
                                         : (c >= 0x80 && c <= 0xBF);
            if (!ok) break;
            ++matched;
            ++j;
        }
        if (matched == lead.length) {
            out.append(bytes.substr(i, j - i));
        } else {
            out.append(kReplacement);
        }
        i = j;
    }
    return out;
}

}  // namespace nk
