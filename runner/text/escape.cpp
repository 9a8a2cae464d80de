#include "runner/text/escape.h"

#include <cstddef>

#include "runner/text/utf8.h"

namespace nk {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string result;
    result.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, start)) {
        result.append(text, start, hit - start);
        result.append(to);
        start = hit + from.size();
    }
    result.append(text, start, std::string_view::npos);
    return result;
}

bool forbidden_control(unsigned char byte) {
    return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
}

// The short name JSON gives a control byte, or nullptr.
const char* json_short_name(unsigned char byte) {
    switch (byte) {
        case 8: return "\\b";
        case 9: return "\\t";
        case 10: return "\\n";
        case 12: return "\\f";
        case 13: return "\\r";
        default: return nullptr;
    }
}

}  // namespace

std::string json_escape(std::string_view text, JsonEscaping escaping) {
    const bool report = escaping == JsonEscaping::report;
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const char* short_name = report ? json_short_name(byte) : nullptr;
        switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (short_name != nullptr) {
                    out += short_name;
                } else if (byte < 0x20 || (report && byte == 0x7f)) {
                    out += "\\u00";
                    out.push_back(hex_digits[byte >> 4]);
                    out.push_back(hex_digits[byte & 0xf]);
                } else {
                    out.push_back(c);
                }
        }
    }
    return out;
}

void append_visible_code_point(std::string& out, char32_t code) {
    char digits[8];
    std::size_t n = 0;
    do {
        digits[n++] = hex_digits[code & 0xf];
        code >>= 4;
    } while (code != 0);
    out += "\\u{";
    while (n > 0) out.push_back(digits[--n]);
    out.push_back('}');
}

namespace {

// What a terminal acts on instead of showing: C0 but line feed and tab,
// DEL, C1, and the bidirectional controls that reorder what follows.
bool acts_on_terminal(char32_t c) {
    if (c == U'\n' || c == U'\t') return false;
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f ||
           (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string terminal_safe(std::string_view text) {
    const std::string valid = lossy_utf8(text);
    std::string out;
    out.reserve(valid.size());
    for (std::string_view rest = valid; !rest.empty();) {
        // lossy_utf8 left only well-formed sequences, each with its code point.
        const Utf8Unit unit = decode_utf8(rest);
        const char32_t c = *unit.code;
        if (!acts_on_terminal(c)) {
            out.append(rest.substr(0, unit.length));
        } else if (c == U'\r') {
            out += "\\r";
        } else if (c == 0) {
            out += "\\0";
        } else {
            append_visible_code_point(out, c);
        }
        rest.remove_prefix(unit.length);
    }
    return out;
}

std::string escape_xml_forbidden(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        // Bytes that are not well-formed UTF-8 are copied as they are.
        const Utf8Unit unit = decode_utf8(text);
        const bool forbidden = unit.code && (*unit.code < 0x80 ? forbidden_control(static_cast<unsigned char>(*unit.code))
                                                                : *unit.code == 0xfffe || *unit.code == 0xffff);
        if (forbidden) {
            append_visible_code_point(out, *unit.code);
        } else {
            out.append(text.substr(0, unit.length));
        }
        text.remove_prefix(unit.length);
    }
    return out;
}

std::string xml_attribute_escape(std::string_view text) {
    const std::string visible = escape_xml_forbidden(text);
    std::string out;
    out.reserve(visible.size());
    for (char c : visible) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            case '\t': out += "&#x9;"; break;
            case '\n': out += "&#xA;"; break;
            case '\r': out += "&#xD;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string cdata(std::string_view text) {
    // The visible form of forbidden characters holds none of the sequences
    // the steps below look for, so it may come first.
    const std::string visible = escape_xml_forbidden(text);
    // Each line becomes its own section, with "&#xA;" between sections. The
    // empty sections that consecutive line feeds would leave are dropped as
    // sections, never by searching the text for "<![CDATA[]]>": the text may
    // hold "<![CDATA[" itself, and removing it together with the closer after
    // it would lose that text and turn the next line feed into literal text.
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = visible.find('\n', start);
        const bool last = end == std::string::npos;
        const std::string_view line =
            std::string_view(visible).substr(start, last ? std::string_view::npos : end - start);
        if (start == 0 || last || !line.empty()) {
            std::string section = replace_all(line, "]]>", "]]]]><![CDATA[>");
            section = replace_all(section, "<?", "<]]><![CDATA[?");
            out += "<![CDATA[" + section + "]]>";
        }
        if (last) break;
        out += "&#xA;";
        start = end + 1;
    }
    return out;
}

}  // namespace nk
