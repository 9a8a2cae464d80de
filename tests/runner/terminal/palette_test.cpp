/*
 * Tests the choice and form of the colour sequences written round a text. The fixture builds a
 * small terminfo database with tic in a temporary directory, and its environments point the lookup
 * there, so results do not depend on the terminals installed on the machine. Its tests follow the
 * whole path from mode and environment to painted text. The later tests skip the lookup and feed
 * altered descriptions straight to Palette.
 */
#include "runner/terminal/palette.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/runner/terminal/terminal_fixture.h"

namespace {

using nk::Colour;
using nk::ColorMode;
using nk::Palette;
using nk::TerminalEnvironment;

// The raw string leaves \E for tic to translate, and the leading tabs mark continuation lines, so
// they must stay. In nk-hex, pairs#65536 is too large for the 16-bit number format and makes tic
// write 32-bit numbers.
const char* const kSource = R"(nk-full|eight colours,
	colors#8,
	setaf=\E[3%p1%dm, setab=\E[4%p1%dm, sgr0=\E(B\E[m,
nk-nosetab|foreground only,
	colors#8,
	setaf=\E[3%p1%dm, sgr0=\E[0m,
nk-two|two colours,
	colors#2,
	setaf=\E[3%p1%dm, setab=\E[4%p1%dm, sgr0=\E[m,
nk-hex|only under the hexadecimal directory,
	colors#16, pairs#65536,
	setaf=\E[%?%p1%{8}%<%t3%p1%d%e9%p1%{8}%-%d%;m, setab=\E[4%p1%dm, op=\E[39;49m,
)";

class PaletteFromEnvironment : public testing::Test {
protected:
    void SetUp() override {
        nk::test::compile_terminfo(db_.path(), kSource);
        // 0x6e is the ASCII code of n. Moving the file rather than copying it means that a lookup
        // trying only the letter directory cannot find nk-hex.
        std::filesystem::create_directory(db_.path() + "/6e");
        std::filesystem::rename(db_.path() + "/n/nk-hex", db_.path() + "/6e/nk-hex");
        std::filesystem::create_directory(db_.path() + "/b");
        std::ofstream(db_.path() + "/b/broken") << "not a description";
    }

    TerminalEnvironment environment(std::optional<std::string> term,
                                    std::optional<std::string> msyscon = std::nullopt) const {
        // TERMINFO_DIRS pointing nowhere keeps the installed database out.
        return {std::move(term), db_.path(), "/nonexistent", std::nullopt, std::move(msyscon)};
    }

    nk::test::TerminfoDir db_;
};

TEST_F(PaletteFromEnvironment, ColourIsOnOnlyWhenTheModeAsksForIt) {
    struct Case {
        ColorMode mode;
        bool capture;
        bool tty;
        bool on;
    };
    // The rows for always and never set both flags against the expected answer, so a mode that
    // consulted them would fail. Automatic is on only when capture and tty are both true.
    const Case cases[] = {
        {ColorMode::always, false, false, true},   {ColorMode::never, true, true, false},
        {ColorMode::automatic, true, true, true},  {ColorMode::automatic, true, false, false},
        {ColorMode::automatic, false, true, false},
    };
    for (const Case& c : cases) {
        const Palette p = Palette::from_environment(c.mode, c.capture, c.tty, environment("nk-full"));
        EXPECT_EQ(p.enabled(), c.on) << static_cast<int>(c.mode) << c.capture << c.tty;
        EXPECT_EQ(p.paint(Colour::green, "ok"), c.on ? "\x1b[32mok\x1b(B\x1b[m" : "ok");
    }
}

TEST_F(PaletteFromEnvironment, UsesTheRulesOfTheDescriptionNamedByTerm) {
    struct Case {
        const char* term;
        std::string red, green, reset;
    };
    const Case cases[] = {
        {"nk-full", "\x1b[31m", "\x1b[32m", "\x1b(B\x1b[m"},
        // No set-background capability: no colour, but still a reset.
        {"nk-nosetab", "", "", "\x1b[0m"},
        // Only colour numbers below the count are used.
        {"nk-two", "\x1b[31m", "", "\x1b[m"},
        // Found under "6e" only; 32-bit numbers; reset falls back to op.
        {"nk-hex", "\x1b[31m", "\x1b[32m", "\x1b[39;49m"},
    };
    for (const Case& c : cases) {
        const Palette p = Palette::from_environment(ColorMode::always, true, true, environment(c.term));
        // This reports the mode's decision, not the presence of sequences: it holds even for
        // nk-nosetab, where both colours are empty.
        EXPECT_TRUE(p.enabled()) << c.term;
        EXPECT_EQ(p.set_foreground(Colour::red), c.red) << c.term;
        EXPECT_EQ(p.set_foreground(Colour::green), c.green) << c.term;
        EXPECT_EQ(p.reset(), c.reset) << c.term;
    }
}

TEST_F(PaletteFromEnvironment, WithoutADescriptionThereAreNoEscapeCodes) {
    const std::string mintty_red = "\x1b[31mFAILED\x1b[0m";
    struct Case {
        const char* name;
        std::optional<std::string> term, msyscon;
        std::string painted;
    };
    // The built-in mintty description steps in only when TERM is set, its description cannot be
    // used and the console is mintty.exe. In the last row the ending \x1b(B\x1b[m, instead of
    // \x1b[0m, shows that the description found for nk-full won.
    const Case cases[] = {
        {"no TERM", std::nullopt, std::nullopt, "FAILED"},
        {"no TERM, mintty", std::nullopt, "mintty.exe", "FAILED"},
        {"unknown TERM", "nk-unknown", std::nullopt, "FAILED"},
        {"unknown TERM, other console", "nk-unknown", "cmd.exe", "FAILED"},
        {"unknown TERM, mintty", "nk-unknown", "mintty.exe", mintty_red},
        {"unreadable description, mintty", "broken", "mintty.exe", mintty_red},
        {"known TERM, mintty", "nk-full", "mintty.exe", "\x1b[31mFAILED\x1b(B\x1b[m"},
    };
    for (const Case& c : cases) {
        const Palette p =
            Palette::from_environment(ColorMode::always, true, true, environment(c.term, c.msyscon));
        EXPECT_EQ(p.paint(Colour::red, "FAILED"), c.painted) << c.name;
    }
}

TEST(PaletteFromDescription, ResetFallsBackFromSgr0ToSgrToOp) {
    nk::TerminfoDescription d = Palette::mintty_description();
    d.sgr0 = "\x1b[m$<2>";  // padding never reaches the terminal
    d.sgr = "\x1b[0%?%p1%t;7%;%?%p9%t\x0e%e\x0f%;m";
    d.op = "\x1b[39;49m";
    EXPECT_EQ(Palette::from_description(d).reset(), "\x1b[m");
    // Clearing the source in use makes the next one take over. For sgr, zero parameters skip the
    // ;7 part and take the %e branch of the p9 test, which gives \x1b[0, then \x0f, then m.
    d.sgr0.reset();
    EXPECT_EQ(Palette::from_description(d).reset(), "\x1b[0\x0fm");  // all parameters 0
    d.sgr.reset();
    EXPECT_EQ(Palette::from_description(d).reset(), "\x1b[39;49m");
    d.op.reset();
    EXPECT_EQ(Palette::from_description(d).reset(), "");
}

TEST(PaletteFromDescription, UnusableSequencesAreLeftOut) {
    nk::TerminfoDescription d = Palette::mintty_description();
    d.setaf = "\x1b[3%p1%zm";  // malformed
    const Palette p = Palette::from_description(d);
    // Only the malformed sequence is lost: the text still comes out, followed by the reset.
    EXPECT_EQ(p.paint(Colour::yellow, "i"), "i\x1b[0m");
    d = Palette::mintty_description();
    d.colors.reset();
    EXPECT_EQ(Palette::from_description(d).set_foreground(Colour::red), "");
}

TEST(PaletteDefault, WritesPlainText) {
    const Palette p;
    EXPECT_FALSE(p.enabled());
    EXPECT_EQ(p.paint(Colour::red, "FAILED"), "FAILED");
}

}  // namespace
