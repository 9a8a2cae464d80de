// Every escaping rule of the machine-readable reports, in one place.
#pragma once

#include <string>
#include <string_view>

namespace nk {

// Which bytes JSON escaping writes in another form besides quote and
// backslash: `report` also gives \b \t \n \f \r their short names and escapes
// byte 127; `minimal` writes every byte below 32 as \u00XX and nothing else.
enum class JsonEscaping { report, minimal };

// JSON string content, byte by byte: quote and backslash get a backslash
// before them; the control bytes are escaped as `escaping` says (the reports
// write \b \t \n \f \r, the other bytes below 32 and byte 127 as \u00XX, in
// lowercase hex); every other byte, non-ASCII included, unchanged.
std::string json_escape(std::string_view text, JsonEscaping escaping = JsonEscaping::report);

// Appends the visible form of a code point: "\u{" + its value in lowercase
// hex without padding + "}", for example "\u{1b}".
void append_visible_code_point(std::string& out, char32_t code);

// Text to be shown on a terminal, with nothing in it that the terminal
// would act on: decoded as UTF-8 (every ill-formed sequence becomes
// U+FFFD), then the C0 controls but line feed and tab, DEL, the C1 controls
// and the bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E,
// U+2066 to U+2069) written in the visible form: carriage return as "\r",
// NUL as "\0", every other one as "\u{1b}" (lowercase hex, no padding).
// Text without any of them comes back decoded and otherwise unchanged.
std::string terminal_safe(std::string_view text);

// Characters XML 1.0 does not allow anywhere in a document (bytes 0 to 31
// except tab, line feed and carriage return; U+FFFE and U+FFFF) written in
// the visible form "\u{1b}" (lowercase hex, no padding); every other byte
// unchanged.
std::string escape_xml_forbidden(std::string_view text);

// An XML attribute value: & < > " ' as entities; tab, line feed and carriage
// return as character references, so that attribute normalisation keeps
// them and the document stays on one line; forbidden characters as by
// escape_xml_forbidden.
std::string xml_attribute_escape(std::string_view text);

// `text` as CDATA without any line feed: "]]>" and "<?" split across
// sections, each line feed written as "&#xA;" between sections, empty
// sections dropped, forbidden characters as by escape_xml_forbidden, and
// the whole wrapped in "<![CDATA[" and "]]>".
std::string cdata(std::string_view text);

}  // namespace nk
