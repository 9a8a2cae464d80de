/*
 * Converts text between UTF-8 and the platform's wide characters, and builds the path functions on
 * those two conversions. Going wide, decode_utf8 splits off one unit at a time; coming back,
 * surrogate pairs are joined first and append_utf8 encodes the result. Both directions replace
 * ill-formed input with U+FFFD instead of failing, so malformed text does not survive a round
 * trip.
 */
#include "runner/text/wide_text.h"

#include <type_traits>


#include "runner/text/utf8.h"

namespace nk {
namespace {

constexpr char32_t kReplacementCode = 0xFFFD;
constexpr bool kUtf16 = sizeof(wchar_t) == 2;

// Checks nothing: the caller must already have replaced surrogates and values above 0x10FFFF, or
// the bytes appended would not be valid UTF-8.
void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool is_surrogate(char32_t code) { return code >= 0xD800 && code <= 0xDFFF; }

}  // namespace

std::wstring wide_text(std::string_view utf8) {
    std::wstring out;
    // Enough for the whole result, since no unit gives more wide characters than it has bytes:
    // four bytes become at most two.
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        const Utf8Unit unit = decode_utf8(utf8);
        const char32_t code = unit.code.value_or(kReplacementCode);
        if (kUtf16 && code >= 0x10000) {
            // For U+1F600 the offset is 0xF600: its upper bits, 0x3D, give 0xD83D and its low ten
            // bits, 0x200, give 0xDE00.
            out += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            out += static_cast<wchar_t>(code);
        }
        utf8.remove_prefix(unit.length);
    }
    return out;
}

std::string narrow_text(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t code = static_cast<char32_t>(wide[i]);
        if (kUtf16) code &= 0xFFFF;
        if (kUtf16 && code >= 0xD800 && code <= 0xDBFF && i + 1 < wide.size()) {
            const char32_t low = static_cast<char32_t>(wide[i + 1]) & 0xFFFF;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        // A high surrogate without a low one after it ends up here; since `i` has not skipped the
        // next unit, that unit is still converted by itself.
        if (is_surrogate(code) || code > 0x10FFFF) code = kReplacementCode;
        append_utf8(out, code);
    }
    return out;
}

namespace {

// Where paths are wide, they are converted; elsewhere their bytes are kept.
// Templates, so that only the branch of this platform's paths is compiled.
template <class Path>
Path path_of(std::string_view utf8) {
    if constexpr (std::is_same_v<typename Path::value_type, wchar_t>) return Path(wide_text(utf8));
    else return Path(std::string(utf8));
}

template <class Path>
std::string text_of(const Path& path) {
    if constexpr (std::is_same_v<typename Path::value_type, wchar_t>) return narrow_text(path.native());
    else return path.native();
}

}  // namespace

std::filesystem::path native_path(std::string_view utf8) { return path_of<std::filesystem::path>(utf8); }

std::string path_text(const std::filesystem::path& path) { return text_of(path); }

}  // namespace nk
