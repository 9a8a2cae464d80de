#include "runner/text/utf8.h"

#include <gtest/gtest.h>

#include <optional>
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

// One unit at a time: a well-formed sequence with its code point, or the
// maximal ill-formed subpart without one.
TEST(DecodeUtf8, GivesTheCodePointOrTheIllFormedSubpart) {
    const struct {
        std::string bytes;
        std::size_t length;
        std::optional<char32_t> code;
    } rows[] = {
        {std::string("\0", 1), 1, U'\0'},
        {"az", 1, U'a'},
        {"\xC2\x80", 2, 0x80},
        {"\xC3\xA9!", 2, 0xE9},
        {"\xE0\xA0\x80", 3, 0x800},
        {"\xEF\xBF\xBE", 3, 0xFFFE},
        {"\xF0\x9F\x90\xA6", 4, 0x1F426},
        {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
        {"\x80", 1, std::nullopt},
        {"\xC0\xAF", 1, std::nullopt},
        {"\xE0\x80\x80", 1, std::nullopt},
        {"\xED\xA0\x80", 1, std::nullopt},
        {"\xF4\x90\x80\x80", 1, std::nullopt},
        {"\xE2\x82", 2, std::nullopt},
        {"\xF0\x9F\x98" "A", 3, std::nullopt},
        {"\xFF", 1, std::nullopt},
    };
    for (const auto& row : rows) {
        const nk::Utf8Unit unit = nk::decode_utf8(row.bytes);
        EXPECT_EQ(unit.length, row.length) << testing::PrintToString(row.bytes);
        EXPECT_EQ(unit.code, row.code) << testing::PrintToString(row.bytes);
    }
}

// Validity and the character count agree with lossy decoding: valid text is
// the text lossy decoding leaves alone, and each U+FFFD counts as one.
TEST(Utf8Text, ValidityAndCharacterCount) {
    const struct {
        std::string bytes;
        bool valid;
        std::size_t characters;
    } rows[] = {
        {"", true, 0},
        {"plain", true, 5},
        {"\xC3\xA9\xC3\xA9 \xF0\x9F\x90\xA6", true, 4},
        {"x\xE2\x82", false, 2},
        {"\xE0\x80\xAF", false, 3},
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", false, 10},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(nk::is_valid_utf8(row.bytes), row.valid) << testing::PrintToString(row.bytes);
        EXPECT_EQ(nk::is_valid_utf8(row.bytes), nk::lossy_utf8(row.bytes) == row.bytes);
        EXPECT_EQ(nk::count_characters(row.bytes), row.characters) << testing::PrintToString(row.bytes);
    }
}

// A cut never splits a well-formed character: it moves to the character's
// start, back or on, and a run of stray continuation bytes longer than a
// character can hold does not move it further.
TEST(Utf8Cut, FallsOnACharacterBoundary) {
    const std::string bird = "ab\xF0\x9F\x90\xA6" "cd";  // 2 + 4 + 2 bytes
    const struct {
        std::string bytes;
        std::size_t at, before, after;
    } rows[] = {
        {bird, 2, 2, 2},
        {bird, 3, 2, 6},
        {bird, 5, 2, 6},
        {bird, 6, 6, 6},
        {bird, 8, 8, 8},
        {"a\x80\x80\x80\x80\x80" "b", 5, 2, 6},
        {"", 0, 0, 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(nk::cut_before(row.bytes, row.at), row.before) << testing::PrintToString(row.bytes) << " at " << row.at;
        EXPECT_EQ(nk::cut_after(row.bytes, row.at), row.after) << testing::PrintToString(row.bytes) << " at " << row.at;
    }
}

}  // namespace
