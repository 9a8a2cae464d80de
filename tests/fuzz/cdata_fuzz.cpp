// The CDATA builder of the JUnit report: the output is a run of CDATA
// sections and "&#xA;" references with no line feed and no "<?", no section
// holds "]]>", no character XML forbids remains, and an XML reader gets the
// text back (forbidden characters in their visible form).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runner/text/escape.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

constexpr std::string_view open_section = "<![CDATA[";
constexpr std::string_view close_section = "]]>";
constexpr std::string_view line_feed_reference = "&#xA;";

// The character data an XML reader sees in `xml`, which must consist of
// CDATA sections and line feed references only, beginning and ending with
// a section; nothing when it does not.
std::optional<std::string> read_sections(std::string_view xml) {
    if (!xml.starts_with(open_section) || !xml.ends_with(close_section)) return std::nullopt;
    std::string text;
    while (!xml.empty()) {
        if (xml.starts_with(line_feed_reference)) {
            text.push_back('\n');
            xml.remove_prefix(line_feed_reference.size());
        } else if (xml.starts_with(open_section)) {
            xml.remove_prefix(open_section.size());
            // A section ends at its first "]]>"; it cannot hold one.
            const std::size_t end = xml.find(close_section);
            if (end == std::string_view::npos) return std::nullopt;
            text.append(xml.substr(0, end));
            xml.remove_prefix(end + close_section.size());
        } else {
            return std::nullopt;
        }
    }
    return text;
}

// XML 1.0 characters: tab, line feed, carriage return, U+0020..U+D7FF,
// U+E000..U+FFFD and U+10000..U+10FFFF.
bool xml_char(std::uint32_t code) {
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using nk::fuzz::require;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string output = nk::cdata(input);

    require(output.find('\n') == std::string::npos, "no line feed");
    require(output.find("<?") == std::string::npos, "no processing instruction opener");
    for (char c : output) {
        const auto byte = static_cast<unsigned char>(c);
        require(byte >= 0x20 || byte == '\t' || byte == '\r', "no forbidden control byte");
    }
    if (nk::fuzz::valid_utf8(input)) {
        bool all_allowed = true;
        const bool valid = nk::fuzz::for_each_code_point(output, [&](std::uint32_t code) {
            all_allowed = all_allowed && xml_char(code);
        });
        require(valid, "valid UTF-8 stays valid");
        require(all_allowed, "only characters XML allows");
    }
    const auto text = read_sections(output);
    require(text.has_value(), "only CDATA sections and line feed references, no \"]]>\" inside a section");
    require(*text == nk::escape_xml_forbidden(input), "an XML reader gets the text back");
    return 0;
}
