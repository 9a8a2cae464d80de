#include "runner/text/escape.h"

#include <cstddef>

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

void append_visible(std::string& out, unsigned value) {
    char digits[8];
    std::size_t n = 0;
    do {
        digits[n++] = hex_digits[value & 0xf];
        value >>= 4;
    } while (value != 0);
    out += "\\u{";
    while (n > 0) out.push_back(digits[--n]);
    out.push_back('}');
}

// Length of the UTF-8 encoding of U+FFFE or U+FFFF starting at `pos`, or 0.
std::size_t nonchar_at(std::string_view text, std::size_t pos) {
    if (text.size() - pos >= 3 && static_cast<unsigned char>(text[pos]) == 0xef &&
        static_cast<unsigned char>(text[pos + 1]) == 0xbf) {
        const auto third = static_cast<unsigned char>(text[pos + 2]);
        if (third == 0xbe || third == 0xbf) return 3;
    }
    return 0;
}

}  // namespace

std::string json_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case 8: out += "\\b"; break;
            case 9: out += "\\t"; break;
            case 10: out += "\\n"; break;
            case 12: out += "\\f"; break;
            case 13: out += "\\r"; break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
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

std::string escape_xml_forbidden(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (forbidden_control(byte)) {
            append_visible(out, byte);
            ++i;
        } else if (nonchar_at(text, i) != 0) {
            append_visible(out, static_cast<unsigned char>(text[i + 2]) == 0xbe ? 0xfffe : 0xffff);
            i += 3;
        } else {
            out.push_back(text[i]);
            ++i;
        }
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
