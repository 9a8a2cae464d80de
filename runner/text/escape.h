// Every escaping rule of the machine-readable reports, in one place.
#pragma once

#include <string>
#include <string_view>

namespace nk {

// JSON string content, byte by byte: quote, backslash and the control bytes
// escaped (\b \t \n \f \r, the others and byte 127 as \u00XX); every other
// byte, non-ASCII included, unchanged.
std::string json_escape(std::string_view text);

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
