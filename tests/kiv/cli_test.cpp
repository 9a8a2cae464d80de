/*
 * Checks the kiv command-line parser and the id rules by calling them directly, without starting
 * the program. Parser rows go through parse_command_line, and kind_of reduces the variant it
 * returns to one enum value that a table can hold. The id tests compare id_problem, shown_id and
 * is_message_id with tables of byte strings, many of them picked from either side of a limit. The
 * tests share no state, so they can run in any order.
 */
#include "kiv/cli.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kiv/ids.h"

namespace kiv {
namespace {

// One value for each outcome the tables tell apart, without the data that the ParseResult
// alternatives carry.
enum class Kind { command, usage, bad_id, help };

// Help is what remains after three tests, so an alternative added to ParseResult would be reported
// as help until it gets a line of its own here.
Kind kind_of(const ParseResult& result) {
    if (std::holds_alternative<CommandLine>(result)) return Kind::command;
    if (std::holds_alternative<UsageError>(result)) return Kind::usage;
    if (std::holds_alternative<BadId>(result)) return Kind::bad_id;
    return Kind::help;
}

// The rows fix argument counts, where switches may stand and which words are checked as ids. For
// instance, --deferred belongs to send and not to deliver, and stop takes an id or --all but not
// both. The path-like word after "live commune" is accepted because it is text there, whereas "."
// after "live signoff true" is an id and is refused.
TEST(CommandLineShapes, AcceptsTheDocumentedShapesAndRefusesOthers) {
    struct Case {
        std::vector<std::string> args;
        Kind expected;
    };
    const Case cases[] = {
        {{"setup", "a"}, Kind::command},
        {{"setup"}, Kind::usage},
        {{"setup", "a", "b"}, Kind::usage},
        {{"stop", "a"}, Kind::command},
        {{"stop", "--all"}, Kind::command},
        {{"stop"}, Kind::usage},
        {{"stop", "a", "--all"}, Kind::usage},
        {{"list"}, Kind::command},
        {{"list", "x"}, Kind::usage},
        {{"deliver", "t"}, Kind::command},
        {{"deliver", "t", "f"}, Kind::command},
        {{"deliver", "t", "f", "x"}, Kind::usage},
        {{"deliver", "t", "--deferred"}, Kind::usage},
        {{"send", "t", "f", "--deferred"}, Kind::command},
        {{"send", "--deferred", "t"}, Kind::command},
        {{"reply", "t"}, Kind::command},
        {{"poll", "p", "--setup", "--once"}, Kind::command},
        {{"poll", "--once", "p"}, Kind::command},
        {{"poll", "p", "--forever"}, Kind::usage},
        {{"session-resume"}, Kind::command},
        {{"cleanup-session"}, Kind::command},
        {{"reboot"}, Kind::command},
        {{"reboot", "a"}, Kind::command},
        {{"reboot", "a", "b"}, Kind::usage},
        {{"live", "commune"}, Kind::command},
        {{"live", "commune", "hello", "there"}, Kind::command},
        {{"live", "commune", "../not-an-id-just-text"}, Kind::command},
        {{"live", "psyche-download"}, Kind::command},
        {{"live", "psyche-download", "a"}, Kind::command},
        {{"live", "psyche-download", "a", "b"}, Kind::usage},
        {{"live", "signoff"}, Kind::command},
        {{"live", "signoff", "true"}, Kind::command},
        {{"live", "signoff", "false", "a"}, Kind::command},
        {{"live", "signoff", "a"}, Kind::command},
        {{"live", "signoff", "true", "a", "b"}, Kind::usage},
        {{"live"}, Kind::usage},
        {{"live", "dance"}, Kind::usage},
        {{}, Kind::usage},
        {{"frobnicate"}, Kind::usage},
        {{"--help"}, Kind::help},
        {{"setup", ".."}, Kind::bad_id},
        {{"deliver", "ok", "a/b"}, Kind::bad_id},
        {{"live", "signoff", "true", "."}, Kind::bad_id},
        {{"setup", "nl\nREADY:forged"}, Kind::bad_id},
        {{"deliver", "ok", "esc\x1b"}, Kind::bad_id},
    };
    for (const Case& c : cases) {
        std::string shown;
        // Brackets keep the failure label unambiguous: no arguments print nothing, while a single
        // empty argument would print [].
        for (const std::string& arg : c.args) shown += "[" + arg + "]";
        EXPECT_EQ(kind_of(parse_command_line(c.args)), c.expected) << shown;
    }
}

TEST(CommandLineShapes, UsageErrorsCarryTheUsageText) {
    auto result = parse_command_line({"send"});
    ASSERT_TRUE(std::holds_alternative<UsageError>(result));
    // rfind with position 0 can match only at the start, so this is a prefix test, and 0 is its
    // one passing result.
    EXPECT_EQ(std::get<UsageError>(result).usage.rfind("Usage: kiv <command>", 0), 0u);
}

TEST(CommandLineShapes, SwitchesAreRecorded) {
    // std::get throws if the parser refuses the line, which fails the test. The switches stand on
    // both sides of the id to show that args keeps only the positional word.
    auto line = std::get<CommandLine>(parse_command_line({"poll", "--once", "p", "--setup"}));
    EXPECT_EQ(line.args, std::vector<std::string>{"p"});
    EXPECT_TRUE(line.once);
    EXPECT_TRUE(line.setup);
    EXPECT_TRUE(std::get<CommandLine>(parse_command_line({"send", "t", "--deferred"})).deferred);
}

TEST(Ids, RefusesOnlyIdsThatChangeWhatAPathOrALineOfOutputMeans) {
    // The string with an embedded NUL needs its explicit length of 3, or it would end after "a".
    // Several rows are pairs around a limit: c2 9f is U+009F, the last C1 control, and is refused,
    // while c2 a0 is U+00A0 and passes. Likewise e2 81 a9 is U+2069, the last isolate character,
    // and e2 81 aa is U+206A, just past it. A lone 9b is refused as malformed UTF-8.
    const std::pair<std::string, bool> cases[] = {
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"/abs", false},
        {std::string("a\0b", 3), false},
        {std::string(max_id_length + 1, 'x'), false},
        {"nl\nREADY:forged", false},
        {"cr\rover", false},
        {"tab\there", false},
        {"esc\x1b[31m", false},
        {"del\x7f", false},
        {"bell\x07", false},
        {"unit\x1f", false},
        {"caf\xc3\xa9", true},
        {"bird\xf0\x9f\x90\xa6", true},
        {"zero\xe2\x80\x8bwidth", true},
        {"one-byte CSI \x9b", false},
        {"C1 CSI \xc2\x9b", false},
        {"C1 next line \xc2\x85", false},
        {"last C1 \xc2\x9f", false},
        {"first after C1 \xc2\xa0", true},
        {"embedding \xe2\x80\xaa", false},
        {"override \xe2\x80\xae", false},
        {"isolate \xe2\x81\xa6", false},
        {"pop isolate \xe2\x81\xa9", false},
        {"after the isolates \xe2\x81\xaa", true},
        {"overlong slash \xc0\xaf", false},
        {"surrogate \xed\xa0\x80", false},
        {"cut off \xe2\x80", false},
        {"Latin-1 caf\xe9", false},
        {"tilde~and-dash_1", true},
        {std::string(max_id_length, 'x'), true},
        {"testbird-w1", true},
        // Windows drops a dot from the end of a file name: there an id cannot
        // end with one.
        {"...", std::filesystem::path::preferred_separator == '/'},
        {".hidden", true},
        {"with space", true},
    };
    // The label goes through shown_id because many of these ids hold bytes that would disturb the
    // terminal or the test log.
    for (const auto& [id, ok] : cases) EXPECT_EQ(!id_problem(id).has_value(), ok) << shown_id(id);
}

TEST(Ids, ShownIdsCarryNoByteThatActsOnATerminal) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain-id", "plain-id"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"nl\nx", "nl\\nx"},
        {"esc\x1b[2J", "esc\\x1b[2J"},
        {"csi\x9b", "csi\\x9b"},
        {"c1\xc2\x9b", "c1\\u009b"},
        {"rtl\xe2\x80\xae", "rtl\\u202e"},
        {"back\\slash", "back\\\\slash"},
    };
    for (const auto& [id, shown] : cases) EXPECT_EQ(shown_id(id), shown) << shown;
}

TEST(Ids, RefusedIdsAreShownWithEscapesSoTheyCannotForgeALine) {
    EXPECT_EQ(shown_id("nl\nREADY:x\r\t\x1b[0m\x7f\\"), "nl\\nREADY:x\\r\\t\\x1b[0m\\x7f\\\\");
    EXPECT_EQ(shown_id("plain id"), "plain id");
}

TEST(Ids, MessageIdsAre32LowerCaseHexDigits) {
    // The refused rows each miss by one property: upper case, 31 digits, 33 digits, a "g" just
    // past the hex range, and nothing at all.
    const std::pair<std::string, bool> cases[] = {
        {"0123456789abcdef0123456789abcdef", true},
        {"0123456789ABCDEF0123456789abcdef", false},
        {"0123456789abcdef0123456789abcde", false},
        {"0123456789abcdef0123456789abcdef0", false},
        {"0123456789abcdeg0123456789abcdef", false},
        {"", false},
    };
    for (const auto& [id, ok] : cases) EXPECT_EQ(is_message_id(id), ok) << id;
    std::string fresh = new_message_id();
    EXPECT_TRUE(is_message_id(fresh)) << fresh;
    // Catches a generator that returns a constant; two differing ids do not prove uniqueness in
    // general.
    EXPECT_NE(new_message_id(), fresh);
}

}  // namespace
}  // namespace kiv
