#include "runner/text/utf8.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct Case {
    const char* name;
    std::string input;
    std::string expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class LossyUtf8 : public testing::TestWithParam<Case> {};

TEST_P(LossyUtf8, DecodesWithMaximalSubpartSubstitution) {
    EXPECT_EQ(nk::lossy_utf8(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LossyUtf8,
    testing::Values(
        Case{"Empty", "", ""},
        Case{"AsciiWithNul", std::string("a\0b\n", 4), std::string("a\0b\n", 4)},
        // Boundaries of each well-formed length stay untouched.
        Case{"WellFormedBoundaries",
             "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"
             "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
             "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"
             "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        Case{"LoneContinuation", "a\x80z", "a" + R + "z"},
        Case{"OverlongTwoByte", "\xC0\xAF", R + R},
        Case{"OverlongThreeByte", "\xE0\x80\xAF", R + R + R},
        Case{"OverlongFourByte", "\xF0\x80\x80", R + R + R},
        Case{"Surrogate", "\xED\xA0\x80", R + R + R},
        Case{"AboveMaxCodePoint", "\xF4\x90\x80\x80", R + R + R + R},
        Case{"InvalidLeadBytes", "\xF5\xFF\xFE", R + R + R},
        Case{"TruncatedAtEnd", "x\xE2\x82", "x" + R},
        Case{"TruncatedFourByteAtEnd", "\xF0\x9F\x98", R},
        // A cut-off sequence is one U+FFFD and the interrupting byte is
        // decoded on its own.
        Case{"TruncatedBeforeAscii", "\xE2\x82" "A", R + "A"},
        Case{"TruncatedBeforeNewLead", "\xE2\x82\xE2\x82\xAC", R + "\xE2\x82\xAC"},
        Case{"TruncatedThenContinuationRun", "\xF1\x80\x80\xC3\xA9\x80",
             R + "\xC3\xA9" + R},
        Case{"MixedFromUnicodeStandard", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
             "a" + R + R + R + "b" + R + "c" + R + R + "d"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
