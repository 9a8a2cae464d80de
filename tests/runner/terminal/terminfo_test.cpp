/*
 * Tests the terminfo code from the bottom up: evaluating parameter strings, stripping padding,
 * parsing compiled descriptions and finding the file for a terminal name. Known inputs come from
 * sources compiled by tic into temporary directories or from bytes assembled by hand, while
 * damaged and random input checks that the code ends within its bounds. The last test joins the
 * steps over the installed database, from finding and reading a file to building a Palette, and
 * takes the output of tput as the expected result. It therefore needs tput and installed
 * descriptions on the machine.
 */
#include "runner/terminal/terminfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include "runner/terminal/palette.h"
#include "tests/runner/terminal/terminal_fixture.h"

namespace {

using nk::expand_parameters;
using TempDir = nk::test::TerminfoDir;

// ---- parameter evaluation --------------------------------------------------

struct ExpandCase {
    // Becomes the last part of the gtest name, so it must be unique within the list and hold only
    // letters, digits and underscores.
    const char* name;
    std::string capability;
    std::vector<int> parameters;
    std::string expected;
};

// Found by gtest through argument-dependent lookup. Without it a failure would dump the struct's
// bytes instead of the case name.
void PrintTo(const ExpandCase& c, std::ostream* os) { *os << c.name; }

class Expand : public testing::TestWithParam<ExpandCase> {};

TEST_P(Expand, GivesTheExpectedText) {
    const auto& c = GetParam();
    const auto result = expand_parameters(c.capability, c.parameters);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, c.expected);
}

// For 1 the first test, 1 < 8, holds and gives 3 and 1. For 9 it fails, 9 < 16 holds, and the
// output is 9 followed by 9 - 8 = 1, so 91. For 200 both fail and the last %e branch writes
// 38;5;200. One %; closes the whole chain.
const char* const kXtermSetaf =
    "\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m";
// When p1 is 0, the skip to the outer %e has to pass over the inner %?...%; block. Stopping at the
// first %e would print B, where {0, 1} must give C.
const char* const kNested = "%?%p1%t%?%p2%tA%eB%;%eC%;|";

// Operators pop the right operand first, so 17 and 5 give 17 - 5 = 12. Arithmetic is 32-bit and
// wraps: 2147483647 + 1 becomes -2147483648, and dividing that by -1, which overflows a C++ int,
// must yield the same value again. %i adds one to the first two parameters only, so 4, 6, 8 turn
// into 5, 7, 8. A flag needs the colon where the bare character would be an operator: %- alone
// subtracts. Variable b is not set in its case and reads as 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Expand,
    testing::Values(
        ExpandCase{"Plain", "\x1b[3%p1%dm", {1}, "\x1b[31m"},
        // else-if chains of the 256-colour descriptions
        ExpandCase{"ElseIfFirst", kXtermSetaf, {1}, "\x1b[31m"},
        ExpandCase{"ElseIfSecond", kXtermSetaf, {9}, "\x1b[91m"},
        ExpandCase{"ElseIfLast", kXtermSetaf, {200}, "\x1b[38;5;200m"},
        ExpandCase{"NestedBothTrue", kNested, {1, 1}, "A|"},
        ExpandCase{"NestedInnerFalse", kNested, {1, 0}, "B|"},
        ExpandCase{"NestedOuterFalse", kNested, {0, 1}, "C|"},
        ExpandCase{"ConditionWithoutElse", "%?%p1%t;7%;m", {0}, "m"},
        ExpandCase{"Arithmetic", "%p1%p2%+%d,%p1%p2%-%d,%p1%p2%*%d,%p1%p2%/%d,%p1%p2%m%d",
                   {17, 5}, "22,12,85,3,2"},
        ExpandCase{"DivisionByZeroIsZero", "%p1%{0}%/%d,%p1%{0}%m%d", {9}, "0,0"},
        ExpandCase{"WrapsInsteadOfOverflowing", "%{2147483647}%{1}%+%d,%{0}%{1}%-%{2147483647}%*%d",
                   {}, "-2147483648,-2147483647"},
        ExpandCase{"MostNegativeDividedByMinusOne", "%{2147483647}%{1}%+%{0}%{1}%-%/%d", {},
                   "-2147483648"},
        ExpandCase{"BitOperators", "%p1%p2%&%d,%p1%p2%|%d,%p1%p2%^%d,%p1%~%d", {12, 10},
                   "8,14,6,-13"},
        ExpandCase{"Comparisons", "%p1%p2%=%d%p1%p2%>%d%p1%p2%<%d%p1%p1%=%d", {3, 2}, "0101"},
        ExpandCase{"LogicalOperators", "%p1%p2%A%d%p1%p2%O%d%p1%!%d%p2%!%d", {5, 0}, "0101"},
        ExpandCase{"IncrementFirstTwo", "\x1b[%i%p1%d;%p2%d;%p3%dH", {4, 6, 8}, "\x1b[5;7;8H"},
        ExpandCase{"CharacterConstantAndPercentC", "%'A'%c%p1%c", {66}, "AB"},
        ExpandCase{"IntegerConstant", "%{42}%d", {}, "42"},
        ExpandCase{"StringAndLength", "%p1%s/%p1%l%d", {12345}, "12345/5"},
        ExpandCase{"Variables", "%p1%Pa%ga%ga%+%d,%p2%PZ%gZ%d,%gb%d", {21, 7}, "42,7,0"},
        ExpandCase{"Percent", "100%%", {}, "100%"},
        ExpandCase{"MissingParametersAreZero", "%p1%d%p9%d", {}, "00"},
        ExpandCase{"EmptyStackPopsZero", "%d%+%d", {}, "00"},
        // A full stack drops further pushes: the 21st value is lost.
        ExpandCase{"StackDepth",
                   "%{1}%{2}%{3}%{4}%{5}%{6}%{7}%{8}%{9}%{10}%{11}%{12}%{13}%{14}%{15}%{16}"
                   "%{17}%{18}%{19}%{20}%{21}%d",
                   {}, "20"},
        ExpandCase{"ZeroPadWidth", "%p1%03d", {7}, "007"},
        ExpandCase{"LeftAlignNeedsColon", "%p1%:-4d|", {7}, "7   |"},
        ExpandCase{"PlusAndSpaceFlags", "%p1%:+d,%p1% d", {5}, "+5, 5"},
        ExpandCase{"Precision", "%p1%.3d,%p2%5.2x", {-7, 10}, "-007,   0a"},
        ExpandCase{"AlternateForms", "%p1%#x %p1%#o %p1%X %p2%#x", {255, 0}, "0xff 0377 FF 0"},
        ExpandCase{"ZeroPaddedHexWithPrefix", "%p1%#06x", {255}, "0x00ff"},
        ExpandCase{"NegativeAsUnsignedHex", "%p1%x", {-1}, "ffffffff"},
        ExpandCase{"StringPrecisionAndWidth", "%p1%6.3s|", {123456}, "   123|"}),
    [](const testing::TestParamInfo<ExpandCase>& info) { return std::string(info.param.name); });

TEST(ExpandRejects, MalformedAndOversizedStrings) {
    // The last entry pads two fields to 4000 each: 8000 characters in total, past the 4096 that
    // the random test below takes as the limit, although one field alone stays under it. The limit
    // must therefore cover the accumulated result and not just a single width.
    const char* const cases[] = {
        "%",              // nothing after the percent sign
        "%p0%d",          // parameters are numbered 1 to 9
        "%p",             // parameter number missing
        "%{12",           // unterminated constant
        "%{99999999999}",  // constant out of range
        "%'a",            // unterminated character constant
        "%P1",            // no such variable
        "%z",             // no such operation
        "%:5q",           // a format without a conversion
        "%p1%99999d",     // width beyond the size limit
        "%p1%4000d%p1%4000d",  // result beyond the size limit
    };
    for (const char* capability : cases) {
        EXPECT_FALSE(expand_parameters(capability, std::vector<int>{1}).has_value()) << capability;
    }
}

// Random strings over the language's own characters: the evaluator must
// end, stay within its size limit and never read out of bounds.
TEST(ExpandRejects, RandomProgramsStayBounded) {
    // The percent sign appears four times so that operations start more often than with an even
    // draw.
    const std::string alphabet = "%%%%p1239?te;{}'-0123456789dxXsco:+#. */m&|^=<>AO!~ilPgaZ";
    // mt19937 yields the same numbers with any standard library, and % is used instead of a
    // distribution, whose results may differ between them, so a failing program can be reproduced.
    std::mt19937 random(2024);
    const std::vector<int> parameters{1, -5, 300, 0, 7, 8, 9, 10, 11};
    for (int round = 0; round < 20000; ++round) {
        std::string program(random() % 64, ' ');
        for (char& c : program) c = alphabet[random() % alphabet.size()];
        if (const auto result = expand_parameters(program, parameters)) {
            EXPECT_LE(result->size(), 4096u) << program;
        }
    }
}

TEST(RemovePadding, DropsOnlyWellFormedDelays) {
    // A delay is a number, with or without a decimal point, and may end in * or /. With no number,
    // with letters, without brackets or without the closing >, the text stays as it is.
    const std::pair<std::string, std::string> cases[] = {
        {"\x1b[m\x0f$<2>", "\x1b[m\x0f"},
        {"a$<5*/>b$<1.5>c$<.5*>", "abc"},
        {"$<>$<x>$5$<2", "$<>$<x>$5$<2"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(nk::remove_padding(in), out) << in;
}

// ---- compiled descriptions --------------------------------------------------

const char* const kSource = R"(nk-full|full colour,
	colors#8,
	setaf=\E[3%p1%dm, setab=\E[4%p1%dm, sgr0=\E(B\E[m, sgr=\E[0%?%p1%t;7%;m, op=\E[39;49m,
nk-wide|thirty-two-bit numbers,
	colors#256, pairs#65536,
	setaf=\E[38;5;%p1%dm, setab=\E[48;5;%p1%dm, op=\E[39;49m,
nk-bare|no capabilities,
	am,
)";

using nk::test::read_file;

TEST(ParseTerminfo, ReadsBothCompiledFormats) {
    TempDir dir;
    nk::test::compile_terminfo(dir.path(), kSource);

    const std::string legacy = read_file(dir.path() + "/n/nk-full");
    // The first two bytes are a little-endian magic number: 0x011A marks 16-bit numbers, 0x021E
    // 32-bit ones. The check makes sure that tic wrote the format this half of the test is about.
    ASSERT_EQ(legacy.substr(0, 2), std::string("\x1a\x01", 2));
    const auto full = nk::parse_terminfo(legacy);
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->colors, 8);
    EXPECT_EQ(full->setaf, "\x1b[3%p1%dm");
    EXPECT_EQ(full->setab, "\x1b[4%p1%dm");
    EXPECT_EQ(full->sgr0, "\x1b(B\x1b[m");
    EXPECT_EQ(full->sgr, "\x1b[0%?%p1%t;7%;m");
    EXPECT_EQ(full->op, "\x1b[39;49m");

    const std::string extended = read_file(dir.path() + "/n/nk-wide");
    ASSERT_EQ(extended.substr(0, 2), std::string("\x1e\x02", 2));
    const auto wide = nk::parse_terminfo(extended);
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(wide->colors, 256);
    EXPECT_EQ(wide->setaf, "\x1b[38;5;%p1%dm");
    EXPECT_FALSE(wide->sgr0.has_value());

    const auto bare = nk::read_terminfo_file(dir.path() + "/n/nk-bare");
    ASSERT_TRUE(bare.has_value());
    EXPECT_FALSE(bare->colors || bare->setaf || bare->setab || bare->sgr0 || bare->sgr || bare->op);
}

// A legacy-format file with the given header counts and sections.
std::string legacy_file(int names, int bools, int numbers, int strings, int table,
                        const std::string& body) {
    std::string bytes;
    // 0432 is octal for 0x011A, the legacy magic number. The header values go out low byte first.
    // They are not checked against `body`, so a caller can claim sections that are not there, and
    // 0xFFFF stands for -1 as a signed 16-bit count.
    for (int v : {0432, names, bools, numbers, strings, table}) {
        bytes.push_back(static_cast<char>(v & 0xFF));
        bytes.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    return bytes + body;
}

std::string string_section_with_sgr0(unsigned offset, const std::string& table) {
    // names "x\0" (even, so no padding byte), no booleans, no numbers,
    // 40 string offsets with sgr0 (index 39) at `offset`.
    std::string body("x\0", 2);
    // An offset of 0xFFFF, -1 as a signed number, marks an absent string.
    for (int i = 0; i < 39; ++i) body += "\xff\xff";
    body.push_back(static_cast<char>(offset & 0xFF));
    body.push_back(static_cast<char>(offset >> 8));
    return legacy_file(2, 0, 0, 40, static_cast<int>(table.size()), body + table);
}

TEST(ParseTerminfo, RejectsFilesThatAreNotDescriptions) {
    const std::string cases[] = {
        "",
        std::string("\x1a\x01\x02\x00", 4),                  // truncated header
        legacy_file(2, 0, 0, 0, 0, std::string("x\0", 2)).replace(0, 2, "\x1b\x01"),  // bad magic
        legacy_file(0, 0, 0, 0, 0, ""),                       // no names
        legacy_file(2, 0, 20, 0, 0, std::string("x\0", 2)),   // numbers run past the end
        legacy_file(2, 0, 0, 0, 10, std::string("x\0", 2)),   // table runs past the end
        legacy_file(0xFFFF, 0, 0, 0, 0, std::string("x\0", 2)),  // negative count
    };
    for (const auto& bytes : cases) EXPECT_FALSE(nk::parse_terminfo(bytes).has_value());
}

// One bad offset costs only that string; the file as a whole is still accepted. Offset 1 in the
// first table skips the a and reads up to the zero byte, while 0xFFFE is -2 as a signed number.
TEST(ParseTerminfo, TreatsStringsOutsideTheTableAsAbsent) {
    EXPECT_EQ(nk::parse_terminfo(string_section_with_sgr0(1, std::string("a\x1b[m\0", 5)))->sgr0,
              "\x1b[m");
    EXPECT_FALSE(nk::parse_terminfo(string_section_with_sgr0(9, std::string("ab\0", 3)))->sgr0);
    EXPECT_FALSE(nk::parse_terminfo(string_section_with_sgr0(0, "abc"))->sgr0);  // no terminator
    EXPECT_FALSE(nk::parse_terminfo(string_section_with_sgr0(0xFFFE, std::string("a\0", 2)))->sgr0);
}

// Damaged copies of a real description must never crash the reader or the
// evaluator (run under the sanitizers to catch out-of-bounds reads).
TEST(ParseTerminfo, SurvivesTruncatedAndCorruptedFiles) {
    TempDir dir;
    nk::test::compile_terminfo(dir.path(), kSource);
    const std::string original = read_file(dir.path() + "/n/nk-full");
    // No result is checked: the test passes by finishing. Whatever still parses goes on to
    // Palette, so that damaged capability strings reach the evaluator too.
    auto exercise = [](const std::string& bytes) {
        if (const auto d = nk::parse_terminfo(bytes)) (void)nk::Palette::from_description(*d);
    };
    for (std::size_t n = 0; n <= original.size(); ++n) exercise(original.substr(0, n));
    std::mt19937 random(12345);
    for (int round = 0; round < 3000; ++round) {
        // Each round starts from the original again, so damage does not pile up and a header
        // broken in one round cannot stop the later ones early.
        std::string bytes = original;
        for (int flips = 0; flips < 4; ++flips) {
            bytes[random() % bytes.size()] = static_cast<char>(random());
        }
        exercise(bytes);
    }
}

TEST(ReadTerminfoFile, RefusesWhatIsNotARegularFile) {
    TempDir dir;
    EXPECT_FALSE(nk::read_terminfo_file(dir.path()).has_value());
    EXPECT_FALSE(nk::read_terminfo_file(dir.path() + "/missing").has_value());
    const std::string fifo = dir.path() + "/fifo";
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a reader
    // that simply opened the path would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(nk::read_terminfo_file(fifo).has_value());  // and does not block
}

// ---- finding a description --------------------------------------------------

class FindTerminfo : public testing::Test {
protected:
    void SetUp() override {
        // Both directories get the same entries, so the returned path alone tells which one was
        // used.
        for (const auto* d : {&first_, &second_}) nk::test::compile_terminfo(d->path(), kSource);
    }
    TempDir first_, second_, home_;
};

TEST_F(FindTerminfo, FollowsTheSearchOrder) {
    const std::string in_first = first_.path() + "/n/nk-full";
    const std::string in_second = second_.path() + "/n/nk-full";
    // TERMINFO comes first, then TERMINFO_DIRS in order.
    EXPECT_EQ(nk::find_terminfo("nk-full", {first_.path(), second_.path(), std::nullopt}), in_first);
    EXPECT_EQ(nk::find_terminfo("nk-full", {"/nonexistent", "/also-missing:" + second_.path(), std::nullopt}),
              in_second);
    // An empty TERMINFO_DIRS entry stands for /usr/share/terminfo, and the
    // list replaces the default directories.
    EXPECT_EQ(nk::find_terminfo("nk-full", {std::nullopt, ":", first_.path()}), std::nullopt);
    // Without TERMINFO_DIRS, ~/.terminfo is searched.
    std::filesystem::rename(first_.path(), home_.path() + "/.terminfo");
    EXPECT_EQ(nk::find_terminfo("nk-full", {std::nullopt, std::nullopt, home_.path()}),
              home_.path() + "/.terminfo/n/nk-full");
    EXPECT_EQ(nk::find_terminfo("nk-full", {std::nullopt, std::nullopt, std::nullopt}), std::nullopt);
    std::filesystem::create_directory(first_.path());  // for TempDir's cleanup
}

TEST_F(FindTerminfo, LooksUnderTheHexadecimalSubdirectory) {
    std::filesystem::create_directory(first_.path() + "/6e");
    // The file is moved, so the lookup under n has to fail before the one under 6e, the
    // hexadecimal code of n, can succeed.
    std::filesystem::rename(first_.path() + "/n/nk-wide", first_.path() + "/6e/nk-wide");
    EXPECT_EQ(nk::find_terminfo("nk-wide", {first_.path(), std::nullopt, std::nullopt}),
              first_.path() + "/6e/nk-wide");
    // The character directory wins when both exist.
    EXPECT_EQ(nk::find_terminfo("nk-full", {first_.path(), std::nullopt, std::nullopt}),
              first_.path() + "/n/nk-full");
}

TEST_F(FindTerminfo, NeverLeavesTheFirstCharacterDirectory) {
    // "nk/full" would otherwise name <dir>/n/nk/full.
    std::filesystem::create_directories(first_.path() + "/n/nk");
    // The file really exists at the path a plain join would build, so an empty result shows that
    // the name was refused and not merely missing.
    std::filesystem::copy_file(first_.path() + "/n/nk-full", first_.path() + "/n/nk/full");
    for (const char* term : {"nk/full", "", "nk-f\xff"}) {
        EXPECT_EQ(nk::find_terminfo(term, {first_.path(), std::nullopt, std::nullopt}), std::nullopt)
            << term;
    }
}

// ---- the yardstick: tput over the installed database ------------------------

std::string tput(const std::string& name, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"tput", "-T", name});
    const auto result = nk::test::run_program(arguments, nk::test::plain_environment());
    // An empty string stands for failure, which the caller uses to move on to the next capability.
    // The environment passed above holds only PATH, so a TERMINFO setting of the user cannot
    // redirect tput.
    return result.exit_code == 0 ? result.out : std::string();
}

TEST(InstalledDescriptions, ColourSequencesEqualWhatTputPrints) {
    std::set<std::string> names;
    for (const char* root : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
        // With the error code, a root that does not exist yields an empty range instead of an
        // exception.
        std::error_code ec;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ec)) {
            if (entry.is_regular_file() && entry.path().parent_path() != root) {
                names.insert(entry.path().filename().string());
            }
        }
    }
    int compared = 0;
    bool saw_extended = false;
    for (const std::string& name : names) {
        const auto path = nk::find_terminfo(name, {});
        ASSERT_TRUE(path.has_value()) << name;
        const auto description = nk::read_terminfo_file(*path);
        ASSERT_TRUE(description.has_value()) << name;
        // Palette gives no colour without a background capability, where tput would still print
        // setaf, so the two are compared only when all three are present.
        if (!description->colors || !description->setaf || !description->setab) continue;
        saw_extended = saw_extended || read_file(*path).substr(0, 2) == "\x1e\x02";
        ++compared;

        const nk::Palette palette = nk::Palette::from_description(*description);
        EXPECT_EQ(palette.set_foreground(nk::Colour::red), tput(name, {"setaf", "1"})) << name;
        EXPECT_EQ(palette.set_foreground(nk::Colour::green), tput(name, {"setaf", "2"})) << name;
        EXPECT_EQ(palette.set_foreground(nk::Colour::yellow), tput(name, {"setaf", "3"})) << name;
        // tput prints nothing (and fails) for a missing capability.
        std::string reset = tput(name, {"sgr0"});
        // sgr takes nine parameters, and nine zeros switch all its attributes off. The order sgr0,
        // sgr, op is the one Palette's reset follows.
        if (reset.empty()) reset = tput(name, {"sgr", "0", "0", "0", "0", "0", "0", "0", "0", "0"});
        if (reset.empty()) reset = tput(name, {"op"});
        EXPECT_EQ(palette.reset(), reset) << name;
    }
    // Without this check the test would pass on a machine where no description was compared at
    // all.
    EXPECT_GT(compared, 0);
    EXPECT_TRUE(saw_extended) << "no description with 32-bit numbers was compared";
}

}  // namespace
