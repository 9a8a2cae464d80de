/*
 * Checks the help screen against its approved text and layout rules, and the word wrapping done by
 * reflow. The approved text also supplies everything below the usage line when other program names
 * are tried, so a deliberate change to the screen has to update that text.
 */
#include "runner/options/help_text.h"

#include <gtest/gtest.h>

#include "tests/support/approved.h"

#include <string>
#include <vector>

namespace nk {
namespace {

// The whole screen, as a user sees it, and the layout every version of it
// keeps: lines of at most 80 columns without tabs or trailing blanks, and
// one line feed at the end.
TEST(HelpScreen, WholeScreen) {
    const std::string screen = help_screen("native_kiv");
    test::expect_approved("help_screen.txt", screen);
    ASSERT_FALSE(screen.empty());
    EXPECT_EQ(screen.back(), '\n');
    // Together with the check above, this means exactly one line feed at the end.
    EXPECT_NE(screen.substr(screen.size() - 2), "\n\n");
    std::size_t start = 0;
    // Each pass takes the text up to the next line feed; as the screen ends with one, the last
    // line is covered too.
    for (std::size_t end; (end = screen.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = screen.substr(start, end - start);
        EXPECT_LE(line.size(), 80u) << line;
        EXPECT_EQ(line.find('\t'), std::string::npos) << line;
        EXPECT_TRUE(line.empty() || line.back() != ' ') << line;
    }
}

TEST(HelpScreen, UsageLineNamesTheProgramAsGiven) {
    const std::string screen = test::approved_text("help_screen.txt");
    // Starts at the first line feed, so only the usage line may vary with the name.
    const std::string rest = screen.substr(screen.find('\n'));
    EXPECT_EQ(help_screen("..."), "Usage: ... [OPTIONS] [FILTERS...]" + rest);
    EXPECT_EQ(help_screen("/opt/bin/suite"), "Usage: /opt/bin/suite [OPTIONS] [FILTERS...]" + rest);
}

struct ReflowRow {
    const char* what;
    std::string text;
    // Counted in characters: two accented pairs and a blank are 9 bytes but fit a width of 5.
    std::size_t width;
    std::vector<std::string> lines;
};

TEST(Reflow, PacksWordsPerLine) {
    const std::vector<ReflowRow> rows = {
        {"runs of blanks collapse", "auto   =  colorize\t now", 54, {"auto = colorize now"}},
        {"each line starts a new line", "one\ntwo three", 54, {"one", "two three"}},
        {"empty and blank lines are dropped", "one\n\n   \ntwo\n", 54, {"one", "two"}},
        {"a line of exactly the width fits", "aaaa bbbb", 9, {"aaaa bbbb"}},
        {"one more character wraps", "aaaa bbbbb", 9, {"aaaa", "bbbbb"}},
        {"a long word gets its own line", "a bbbbbbbbbbbb c", 5, {"a", "bbbbbbbbbbbb", "c"}},
        {"characters, not bytes, are counted", "\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9", 5,
         {"\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9"}},
        {"empty text has no lines", "", 54, {}},
    };
    for (const ReflowRow& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(reflow(row.text, row.width), row.lines);
    }
}

}  // namespace
}  // namespace nk
