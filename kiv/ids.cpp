/*
 * Decides which strings may serve as agent, session or message ids, and escapes doubtful ones so
 * that an error can quote them. The agent and session checks share output_problem, which walks the
 * text through decode_at, and shown_id relies on the same decoder and the same control tests. A
 * change to is_control or is_hidden_control therefore alters both what is refused and what is
 * escaped. The checks return a reason instead of throwing, and leave the reaction to the caller.
 */
#include "kiv/ids.h"

#include <algorithm>

#include "kiv/fs.h"
#include "kiv/system.h"

namespace kiv {
namespace {

// The cast comes first because a signed char holding 0xc3 is negative, would compare below 0x20
// and make accented letters count as controls.
bool is_control(char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

bool has_control(std::string_view text) { return std::any_of(text.begin(), text.end(), is_control); }

// Decodes the UTF-8 sequence at `at`: its length and code point, or length 0
// when it is ill-formed (overlong, a surrogate, above U+10FFFF, cut off).
std::size_t decode_at(std::string_view text, std::size_t at, char32_t& code) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    // Continuation bytes (0x80 to 0xbf) and leads from 0xf8 up match no pattern and get length 0.
    std::size_t length = lead < 0x80 ? 1 : (lead & 0xe0) == 0xc0 ? 2 : (lead & 0xf0) == 0xe0 ? 3 : (lead & 0xf8) == 0xf0 ? 4 : 0;
    // The subtraction cannot wrap, since both callers keep `at` below the size.
    if (length == 0 || text.size() - at < length) return 0;
    code = length == 1 ? lead : length == 2 ? (lead & 0x1f) : length == 3 ? (lead & 0x0f) : (lead & 0x07);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(at + k) & 0xc0) != 0x80) return 0;
        // Each continuation byte adds six bits: e2 80 ae starts as 0x2, becomes 0x80, then 0x202e.
        code = (code << 6) | (byte(at + k) & 0x3f);
    }
    // Indexed by length, the smallest code point that needs that many bytes. c0 af decodes to
    // 0x2f, below 0x80, so this second spelling of '/' is ill-formed.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
    return length;
}

// C1 controls (U+0080 to U+009F: a terminal may take U+009B as the start of
// an escape sequence) and the bidirectional embeddings, overrides and
// isolates, which reorder what a terminal shows around them.
bool is_hidden_control(char32_t code) {
    return (code >= 0x80 && code <= 0x9f) || (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
}

// Why `text` could change a line of output, or nullopt. `what` names it.
std::optional<std::string> output_problem(std::string_view text, const char* what) {
    if (has_control(text)) return std::string(what) + " must not contain control characters (line ends, tabs, escapes)";
    for (std::size_t at = 0; at < text.size();) {
        char32_t code = 0;
        std::size_t length = decode_at(text, at, code);
        if (length == 0) return std::string(what) + " must be valid UTF-8";
        if (is_hidden_control(code)) {
            return std::string(what) +
                   " must not contain control characters (C1 controls, bidirectional overrides and isolates)";
        }
        at += length;
    }
    return std::nullopt;
}

}  // namespace

// Returns the first reason found, so the order of the tests picks the message. Refusing '/', '.'
// and '..' keeps an id to a single path component.
std::optional<std::string> id_problem(std::string_view id) {
    if (id.empty()) return "an id must not be empty";
    if (id == "." || id == "..") return "an id must not be '.' or '..'";
    if (id.find('/') != std::string_view::npos) return "an id must not contain '/'";
    if (id.find('\0') != std::string_view::npos) return "an id must not contain a NUL byte";
    // The limit counts bytes, not characters: 64 two-byte letters already fill it.
    if (id.size() > max_id_length) {
        return "an id must not be longer than " + std::to_string(max_id_length) + " bytes";
    }
    if (auto problem = output_problem(id, "an id")) return problem;
    return system_name_problem(id);
}

std::optional<std::string> session_id_problem(std::string_view session) { return output_problem(session, "a session id"); }

std::string shown_id(std::string_view id) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t at = 0; at < id.size();) {
        char c = id[at];
        auto byte = static_cast<unsigned char>(c);
        char32_t code = 0;
        // An ill-formed sequence leaves length 0 and falls through to the one-byte path below, so
        // a single byte is escaped and decoding resumes at the next one.
        std::size_t length = byte < 0x80 ? 1 : decode_at(id, at, code);
        if (length > 1 && !is_hidden_control(code)) {
            out.append(id.substr(at, length));
            at += length;
            continue;
        }
        if (length > 1) {
            // \u202e: the code point, not the bytes that would act on it.
            out += "\\u";
            // Four digits are enough because every hidden control lies below U+10000; 0x9b comes
            // out as 009b.
            for (int shift = 12; shift >= 0; shift -= 4) out.push_back(digits[(code >> shift) & 15]);
            at += length;
            continue;
        }
        ++at;
        // Doubling the backslash keeps a typed backslash and n distinct from an escaped line end.
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (is_control(c) || byte >= 0x80) {
            out += "\\x";
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 15]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Upper-case digits are refused, so an id has only one accepted spelling.
bool is_message_id(std::string_view id) {
    return id.size() == message_id_length && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Half the length is passed because each random byte becomes two hex digits: 16 bytes for 32
// digits.
std::string new_message_id() { return random_hex(message_id_length / 2); }

}  // namespace kiv
