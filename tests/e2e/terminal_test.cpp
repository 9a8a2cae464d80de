// What a kiv writes never acts on the terminal the suite runs in: where a
// report goes to a terminal (given here by script(1)), or the run asks for
// it, a failing case's record shows the kiv's control characters escaped,
// while a report to a file or pipe keeps its bytes; and a kiv has no
// terminal of its own to write to.
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/suite_run.h"

namespace nk {
namespace {

using nk::test::EnvChanges;
using nk::test::PrivateTmp;
using nk::test::run_suite;
using namespace std::string_literals;

constexpr const char* kScript = "/usr/bin/script";

// `text` quoted for sh.
std::string sh_quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// What a terminal shows while the suite runs with `args` and `env` in it:
// script(1) gives the run a terminal of its own and writes down what
// reached it.
CapturedOutput on_a_terminal(const std::vector<std::string>& args, const EnvChanges& env,
                             const std::string& redirect = {}) {
    std::string command = sh_quoted(NATIVE_KIV_HOSTILE);
    for (const std::string& arg : args) command += " " + sh_quoted(arg);
    return run_suite(kScript, {"-qec", command + redirect, "/dev/null"}, env);
}

// What the double writes instead of delivering: escape sequences (clear
// screen, title, a link, the clipboard), a carriage return, NUL, a C1
// control and a right-to-left override.
const std::string kRaw = "\x1b[2J\x1b[H\x1b]0;kiv title\x07\x1b]8;;https://example.invalid/\x1b\\a link"
                         "\x1b]8;;\x1b\\\x1b]52;c;Y29waWVk\x07over\rwritten \0 nul \xc2\x9b" "31m "
                         "\xe2\x80\xae" "desrever"s;
const std::string kEscaped = R"(\u{1b}[2J\u{1b}[H\u{1b}]0;kiv title\u{7}\u{1b}]8;;https://example.invalid/\u{1b}\a )"
                             R"(link\u{1b}]8;;\u{1b}\\u{1b}]52;c;Y29waWVk\u{7}over\rwritten \0 nul \u{9b}31m )"
                             R"(\u{202e}desrever)";

struct Route {
    const char* name;
    bool terminal;
    bool asked;  // NATIVE_KIV_ESCAPE_CONTROLS=1
    std::vector<std::string> args;
    bool escaped;
    // How the report writes the escaped text: JSON doubles the backslashes.
    bool json = false;
};

[[maybe_unused]] void PrintTo(const Route& row, std::ostream* os) { *os << row.name; }

class KivControls : public ::testing::TestWithParam<Route> {};

TEST_P(KivControls, ReachATerminalOnlyEscaped) {
    const Route& row = GetParam();
    if (row.terminal && ::access(kScript, X_OK) != 0) GTEST_SKIP() << "script(1) is needed for a terminal";
    PrivateTmp tmp;
    EnvChanges env{{"KIV_FAULT", "deliver_writes_controls"},
                   {"TMPDIR", tmp.path().string()},
                   {"NATIVE_KIV_UNSTABLE", "1"},
                   {"NATIVE_KIV_ESCAPE_CONTROLS", row.asked ? std::optional<std::string>("1") : std::nullopt}};
    std::vector<std::string> args = {"--exact", "native_deliver", "--color", "never"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const CapturedOutput out = row.terminal ? on_a_terminal(args, env) : run_suite(NATIVE_KIV_HOSTILE, args, env);
    const std::string& shown = out.stdout_bytes;
    ASSERT_NE(shown.find("native_deliver"), std::string::npos) << shown << out.stderr_bytes;
    if (!row.escaped) {
        EXPECT_NE(shown.find(kRaw), std::string::npos) << shown;
        return;
    }
    std::string escaped = kEscaped;
    if (row.json) {
        std::string doubled;
        for (char c : escaped) doubled += c == '\\' ? std::string("\\\\") : std::string(1, c);
        escaped = doubled;
    }
    EXPECT_NE(shown.find(escaped), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
    EXPECT_EQ(shown.find("\xe2\x80\xae"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("\xc2\x9b"), std::string::npos) << shown;
}

INSTANTIATE_TEST_SUITE_P(
    Reports, KivControls,
    ::testing::Values(Route{"pretty_to_a_terminal", true, false, {}, true},
                      Route{"terse_to_a_terminal", true, false, {"--format", "terse"}, true},
                      Route{"no_capture_to_a_terminal", true, false, {"--nocapture"}, true},
                      // Byte for byte where it is not a terminal.
                      Route{"pretty_to_a_pipe", false, false, {}, false},
                      Route{"json_to_a_pipe_asked", false, true, {"-Z", "unstable-options", "--format", "json"}, true,
                            true},
                      Route{"junit_to_a_pipe_asked", false, true, {"-Z", "unstable-options", "--format", "junit"},
                            true}),
    [](const auto& info) { return std::string(info.param.name); });

// A kiv that opens /dev/tty finds none, even when the suite runs in a
// terminal and its report goes to a file.
TEST(KivTerminal, AOneShotKivHasNone) {
    if (::access(kScript, X_OK) != 0) GTEST_SKIP() << "script(1) is needed for a terminal";
    PrivateTmp tmp;
    const std::string report = tmp.file("report.txt");
    const CapturedOutput shown = on_a_terminal({"--exact", "native_deliver"},
                                               {{"KIV_FAULT", "deliver_writes_tty"}, {"TMPDIR", tmp.path().string()}},
                                               " > " + sh_quoted(report));
    EXPECT_NE(test::read_file(report).find("test native_deliver ... ok\n"), std::string::npos)
        << test::read_file(report) << shown.stdout_bytes;
    EXPECT_EQ(shown.stdout_bytes.find("kiv wrote this on the terminal"), std::string::npos) << shown.stdout_bytes;
}

}  // namespace
}  // namespace nk
