// The builders that every json line and junit element goes through, and the
// fixed-decimals formatter the console report and the run log share.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "runner/report/json_builder.h"
#include "runner/report/xml_builder.h"
#include "runner/text/decimals.h"

namespace nk {
namespace {

TEST(JsonLine, StringMembersAlwaysEscapeAndWordsAreWrittenAsTheyAre) {
    // Members come out in the order of the calls, and a repeated key is not merged: "type" appears
    // twice. The number is the largest 64-bit unsigned value, which would lose its last digits if
    // it went through a double.
    const std::string line = JsonLine()
                                 .word("type", JsonWord::test)
                                 .string("name", "a \"b\" \\ \n\x01")
                                 .string("type", "suite")
                                 .word("reason", JsonWord::time_limit_exceeded)
                                 .number("n", 18446744073709551615u)
                                 .flag("f", false)
                                 .seconds("t", Seconds(0.25))
                                 .text();
    EXPECT_EQ(line, R"({ "type": "test", "name": "a \"b\" \\ \n\u0001", "type": "suite", )"
                    R"("reason": "time limit exceeded", "n": 18446744073709551615, "f": false, "t": 0.25 })"
                    "\n");
    // A line without members still has its braces and its newline.
    EXPECT_EQ(JsonLine().text(), "{ }\n");
}

TEST(XmlElement, AttributesEscapeAndTextIsCdata) {
    XmlElement inner("failure");
    inner.attribute("message", "a \"b\" <c> & d").attribute("type", "assert");
    XmlElement outer("testcase");
    // The text contains "]]>", which would end a CDATA section early. It is split between "]]" and
    // ">" over two sections, so a parser reads back the original characters. The byte \xff is not
    // valid UTF-8 and becomes the replacement character U+FFFD.
    outer.attribute("time", 0u).child(inner).child(XmlElement("system-out").text("x ]]> y \xff"));
    EXPECT_EQ(outer.str(), R"(<testcase time="0"><failure message="a &quot;b&quot; &lt;c&gt; &amp; d" type="assert"/>)"
                           "<system-out><![CDATA[x ]]]]><![CDATA[> y \xEF\xBF\xBD]]></system-out></testcase>");
}

TEST(XmlElement, EmptyElementClosesItselfAndTheBlankBeforeCloseIsKept) {
    EXPECT_EQ(XmlElement("system-err").str(), "<system-err/>");
    XmlElement suite("testsuite");
    // The blank belongs to the start tag, before its ">", even though the child is added
    // afterwards. Children are written after the tag whatever the order of the calls.
    suite.attribute("tests", 2u).blank_before_close().child(XmlElement("system-out"));
    EXPECT_EQ(suite.str(), R"(<testsuite tests="2" ><system-out/></testsuite>)");
}

TEST(FixedDecimals, RoundsToTheGivenDecimalsWithoutExponent) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    // Both directions of rounding are covered (0.0004 to 0.000, 0.4996 to 0.500), and 1e21 must be
    // written out as 22 digits with no exponent.
    const Case cases[] = {
        {0.0004, 3, "0.000"},  {0.4996, 3, "0.500"}, {61.2346, 3, "61.235"}, {2, 3, "2.000"},
        {4.166, 2, "4.17"},    {0.004, 2, "0.00"},   {1e21, 0, "1000000000000000000000"},
        {-0.5, 1, "-0.5"},
    };
    for (const Case& c : cases) EXPECT_EQ(fixed_decimals(c.value, c.decimals), c.text) << c.value;

    // The largest double still comes out whole, in fixed form.
    const std::string largest = fixed_decimals(std::numeric_limits<double>::max(), 3);
    // The largest double has 309 digits before the point; the point and three decimals add 4.
    EXPECT_EQ(largest.size(), 309u + 4u);
    EXPECT_EQ(largest.substr(0, 5), "17976");
    EXPECT_EQ(largest.substr(largest.size() - 4), ".000");
    // This is the longer case: a minus sign, 309 digits, then the point with 17 decimals, 328
    // characters together. A fixed buffer in the formatter would have to hold at least that.
    EXPECT_EQ(fixed_decimals(-std::numeric_limits<double>::max(), 17).size(), 1u + 309u + 18u);
    EXPECT_EQ(fixed_decimals(std::numeric_limits<double>::infinity(), 3), "inf");
}

}  // namespace
}  // namespace nk
