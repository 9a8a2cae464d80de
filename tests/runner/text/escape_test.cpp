/*
 * Checks the escaping functions against exact bytes. Tables of input and expected text feed one
 * parameterised suite per output context: terminal, JSON, characters XML forbids, XML attributes
 * and CDATA. JSON and CDATA output also goes through external readers (python3, xmllint) that must
 * give the text back, so those two tests need the programs installed. The CDATA reading test takes
 * its expected text from escape_xml_forbidden and so leans on the table that covers that function.
 */
#include "runner/text/escape.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tests/support/report_reader.h"

namespace nk {
namespace {

using namespace std::string_literals;

// Both fields are std::string, so a row can hold a NUL; such rows carry the s suffix, because a
// plain literal would be cut at its first zero byte when converted.
struct EscapeCase {
    std::string input;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EscapeCase. It prints the input alone, quoted and escaped, which keeps raw control bytes out of
// the test log.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << testing::PrintToString(c.input); }

// ---- text for a terminal ------------------------------------------------

class TerminalSafe : public testing::TestWithParam<EscapeCase> {};

TEST_P(TerminalSafe, ShowsWhatATerminalWouldActOn) {
    EXPECT_EQ(terminal_safe(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalSafe,
    testing::Values(
        // Line feed, tab, quotes, backslashes and letters stay as they are.
        EscapeCase{"lines\n\tand \"tabs\" \\ caf\xc3\xa9", "lines\n\tand \"tabs\" \\ caf\xc3\xa9"},
        EscapeCase{"\x1b[2J\x1b]0;title\x07", R"(\u{1b}[2J\u{1b}]0;title\u{7})"},
        EscapeCase{"\x1b]8;;https://x/\x1b\\link", R"(\u{1b}]8;;https://x/\u{1b}\link)"},
        EscapeCase{"over\rwritten nul\0!"s, R"(over\rwritten nul\0!)"},
        EscapeCase{"\x7f del", R"(\u{7f} del)"},
        // C1 controls as characters; as single bytes they are ill-formed.
        EscapeCase{"\xc2\x9b" "31m \xc2\x85", R"(\u{9b}31m \u{85})"},
        EscapeCase{"\x9b" "31m", "\xef\xbf\xbd" "31m"},
        // Bidirectional controls.
        EscapeCase{"\xe2\x80\xae" "txt.exe \xe2\x81\xa6" "x\xe2\x81\xa9 \xd8\x9c \xe2\x80\x8f",
                   R"(\u{202e}txt.exe \u{2066}x\u{2069} \u{61c} \u{200f})"},
        // What only looks alike stays.
        EscapeCase{"\xe2\x80\xaf \xe2\x80\x8b", "\xe2\x80\xaf \xe2\x80\x8b"}));

// ---- JSON text ----------------------------------------------------------

class JsonEscape : public testing::TestWithParam<EscapeCase> {};

TEST_P(JsonEscape, EscapesByteByByte) { EXPECT_EQ(json_escape(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Cases, JsonEscape,
                         testing::Values(EscapeCase{"plain text", "plain text"},
                                         EscapeCase{"say \"hi\"", R"(say \"hi\")"},
                                         EscapeCase{R"(C:\dir)", R"(C:\\dir)"},
                                         EscapeCase{"\b\t\n\f\r", R"(\b\t\n\f\r)"},
                                         EscapeCase{"\x01", R"(\u0001)"},
                                         EscapeCase{"\x1b[31mred", R"(\u001b[31mred)"},
                                         EscapeCase{"\x0b\x1f\x7f", R"(\u000b\u001f\u007f)"},
                                         EscapeCase{"nul\0byte"s, R"(nul\u0000byte)"},
                                         EscapeCase{"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
                                         EscapeCase{"/ and '", "/ and '"}));

// The minimal form escapes only what JSON requires: quote, backslash and the
// bytes below 32, all of them as \u00xx; byte 127 and other bytes unchanged.
TEST(JsonEscape, MinimalFormEscapesOnlyWhatJsonRequires) {
    EXPECT_EQ(json_escape("\b\t\n\f\r\x01\x1b\x1f"s, JsonEscaping::minimal),
              R"(\u0008\u0009\u000a\u000c\u000d\u0001\u001b\u001f)");
    // The suffix matters here: without it the string would end at "nul" and the zero byte would go
    // untested.
    EXPECT_EQ(json_escape("nul\0byte"s, JsonEscaping::minimal), R"(nul\u0000byte)");
    EXPECT_EQ(json_escape("say \"hi\" C:\\dir", JsonEscaping::minimal), R"(say \"hi\" C:\\dir)");
    EXPECT_EQ(json_escape("del\x7f caf\xc3\xa9 / '", JsonEscaping::minimal), "del\x7f caf\xc3\xa9 / '");
}

TEST(JsonEscapeReader, EveryAsciiByteReadsBackUnchanged) {
    std::string all;
    // The counter is an int because a signed char cannot reach 128 to end the loop.
    for (int byte = 0; byte < 128; ++byte) all.push_back(static_cast<char>(byte));
    // A two-byte and a four-byte character show that UTF-8 survives next to the escapes.
    all += "\xc3\xa9\xf0\x9f\x90\xa6";
    // The script reads the file in binary and writes through sys.stdout.buffer, so neither locale
    // nor newline translation can alter the bytes compared below. json_escape yields only the
    // inside of a JSON string, so the quotes are added here.
    const auto result = test::run_reader(
        "python3 -c 'import json,sys; sys.stdout.buffer.write(json.loads(open(sys.argv[1], \"rb\").read()).encode())' {}",
        "\"" + json_escape(all) + "\"");
    // Stops at a failed reader, whose output would say nothing about the escaping.
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(result.output, all);
}

// ---- Characters XML cannot hold -----------------------------------------

class XmlForbidden : public testing::TestWithParam<EscapeCase> {};

TEST_P(XmlForbidden, WritesThemVisibly) { EXPECT_EQ(escape_xml_forbidden(GetParam().input), GetParam().expected); }

// In "\xe0\xef\xbf\xbf" the lead byte e0 wants continuation bytes, but ef is none, so e0 is copied
// alone and decoding starts afresh at ef, which finds U+FFFF. Some expected values join ordinary
// and raw literals, as a raw one would not turn \xff into a byte.
INSTANTIATE_TEST_SUITE_P(Cases, XmlForbidden,
                         testing::Values(EscapeCase{"\x1b[1mbold\x1b[0m", R"(\u{1b}[1mbold\u{1b}[0m)"},
                                         EscapeCase{"a\0b"s, R"(a\u{0}b)"},
                                         EscapeCase{"\x01\x08\x0b\x0c\x1f", R"(\u{1}\u{8}\u{b}\u{c}\u{1f})"},
                                         // Tab, line feed, carriage return and DEL are allowed.
                                         EscapeCase{"\t\n\r\x7f", "\t\n\r\x7f"},
                                         EscapeCase{"x\xef\xbf\xbey\xef\xbf\xbf", R"(x\u{fffe}y\u{ffff})"},
                                         // U+FFFD and U+FEFF are ordinary characters.
                                         EscapeCase{"\xef\xbf\xbd\xef\xbb\xbf", "\xef\xbf\xbd\xef\xbb\xbf"},
                                         EscapeCase{"\xef\xbf", "\xef\xbf"},
                                         // Bytes that are not UTF-8 stay as they are and never
                                         // hide a forbidden character after them.
                                         EscapeCase{"\xff\xef\xbf\xbe", "\xff" R"(\u{fffe})"},
                                         EscapeCase{"\xe0\xef\xbf\xbf", "\xe0" R"(\u{ffff})"},
                                         EscapeCase{"\xf0\x9f\xef\xbf\xbe", "\xf0\x9f" R"(\u{fffe})"},
                                         EscapeCase{"\x80\x01\xc3", "\x80" R"(\u{1})" "\xc3"},
                                         EscapeCase{"]]> <? & <", "]]> <? & <"}));

// ---- The visible form of a code point -----------------------------------

TEST(VisibleCodePoint, LowercaseHexWithoutPadding) {
    // The rows run from the smallest code point, one 0 digit, to the largest, 0x10ffff. U+200B is
    // among them although terminal_safe leaves it alone: this function formats the code it is
    // given and does not choose which ones need it.
    const std::pair<char32_t, std::string> rows[] = {
        {0x0, R"(\u{0})"},       {0x1b, R"(\u{1b})"},         {0x7f, R"(\u{7f})"},
        {0x200b, R"(\u{200b})"}, {0xfffe, R"(\u{fffe})"},     {0x10ffff, R"(\u{10ffff})"},
    };
    for (const auto& [code, visible] : rows) {
        // The leading x shows that the function appends and keeps what the string already holds.
        std::string out = "x";
        append_visible_code_point(out, code);
        EXPECT_EQ(out, "x" + visible);
    }
}

// ---- XML attribute values -----------------------------------------------

class XmlAttribute : public testing::TestWithParam<EscapeCase> {};

TEST_P(XmlAttribute, Escapes) { EXPECT_EQ(xml_attribute_escape(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Cases, XmlAttribute,
                         testing::Values(EscapeCase{"native_setup", "native_setup"},
                                         EscapeCase{R"(a&b<c>d"e'f)", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
                                         EscapeCase{"one\ntwo\r\tthree", "one&#xA;two&#xD;&#x9;three"},
                                         EscapeCase{"\x1b[31m", R"(\u{1b}[31m)"},
                                         EscapeCase{"caf\xc3\xa9", "caf\xc3\xa9"},
                                         EscapeCase{"&#xA;", "&amp;#xA;"}));

// ---- CDATA ---------------------------------------------------------------

class Cdata : public testing::TestWithParam<EscapeCase> {};

TEST_P(Cdata, Builds) { EXPECT_EQ(cdata(GetParam().input), GetParam().expected); }

// "]]>" is split after its brackets, so "a]]>b" becomes sections holding "a]]" and ">b"; "<?" is
// split between its two characters. A line feed moves outside as a reference, since references are
// not expanded inside CDATA. For "\n" alone the first and last sections remain although empty;
// only empty ones in between go.
INSTANTIATE_TEST_SUITE_P(
    Cases, Cdata,
    testing::Values(EscapeCase{"", "<![CDATA[]]>"},
                    EscapeCase{"plain & <b>", "<![CDATA[plain & <b>]]>"},
                    EscapeCase{"a]]>b", "<![CDATA[a]]]]><![CDATA[>b]]>"},
                    EscapeCase{"<?xml?>", "<![CDATA[<]]><![CDATA[?xml?>]]>"},
                    EscapeCase{"a\nb", "<![CDATA[a]]>&#xA;<![CDATA[b]]>"},
                    // Empty sections between line feeds are dropped.
                    EscapeCase{"a\n\nb", "<![CDATA[a]]>&#xA;&#xA;<![CDATA[b]]>"},
                    EscapeCase{"\n", "<![CDATA[]]>&#xA;<![CDATA[]]>"},
                    EscapeCase{"\nthread 'x' panicked\n", "<![CDATA[]]>&#xA;<![CDATA[thread 'x' panicked]]>&#xA;<![CDATA[]]>"},
                    EscapeCase{"]]>\n<?", "<![CDATA[]]]]><![CDATA[>]]>&#xA;<![CDATA[<]]><![CDATA[?]]>"},
                    EscapeCase{"\x1b[31mred\x1b[0m", R"(<![CDATA[\u{1b}[31mred\u{1b}[0m]]>)"},
                    EscapeCase{"tab\tcr\r", "<![CDATA[tab\tcr\r]]>"},
                    // A CDATA opener in the text is text: it stays, and so do
                    // the closer after it and the line feed.
                    EscapeCase{"<![CDATA[\n>", "<![CDATA[<![CDATA[]]>&#xA;<![CDATA[>]]>"}));

// Whatever the text, the section parses and an XML reader gets the text back
// (forbidden characters in their visible form).
TEST(CdataReader, ParsesAndReadsBack) {
    // The texts put the split sequences side by side or part them with a line feed ("]]\n>",
    // "<\n?"), where a cut in the wrong place would lose or double characters.
    const std::string texts[] = {
        "quote \" backslash \\ tab \t byte1 \x01 esc \x1b del \x7f caf\xc3\xa9",
        "]]>]]]]>]]>>",
        "<?xml version=\"1.0\"?><?pi?>",
        "\n\n<![CDATA[ x ]]>\n",
        "]]\n>",
        "<\n?",
        "\xef\xbf\xbe\xef\xbf\xbf",
        "<![CDATA[\n>",
        "<![CDATA[\n\n<![CDATA[\n",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(testing::PrintToString(text));
        // Character data alone is no XML document, so a root element goes around it.
        const std::string document = "<r>" + cdata(text) + "</r>";
        EXPECT_EQ(document.find('\n'), std::string::npos);
        EXPECT_EQ(test::run_reader("xmllint --noout {} 2>&1", document).status, 0);
        // ElementTree joins neighbouring CDATA sections and references into one text. It gives
        // None for an empty element, which the script turns into an empty string.
        const auto read = test::run_reader(
            "python3 -c 'import sys, xml.etree.ElementTree as E; "
            "sys.stdout.buffer.write((E.parse(sys.argv[1]).getroot().text or \"\").encode())' {}",
            document);
        ASSERT_EQ(read.status, 0);
        EXPECT_EQ(read.output, escape_xml_forbidden(text));
    }
}

}  // namespace
}  // namespace nk
