#include "runner/options/help_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nk {
namespace {

// The whole screen, as a user sees it.
constexpr const char* expected_screen = R"(Usage: native_kiv [OPTIONS] [FILTERS...]

Options:
        --include-ignored
                        Run ignored and not ignored tests
        --ignored       Run only ignored tests
        --force-run-in-process
                        Run every case inside the suite process, also in a
                        build that would otherwise run each case in a child
                        process
        --exclude-should-panic
                        Leave out the cases that the case table marks as
                        expected to fail
        --test          Run tests and not benchmarks
        --bench         Run benchmarks instead of tests
        --list          List all tests and benchmarks
        --fail-fast     Don't start new tests after the first failure
    -h, --help          Display this message
        --logfile PATH  Write logs to the specified file (deprecated)
        --no-capture    don't capture stdout/stderr of each task, allow
                        printing directly
        --test-threads n_threads
                        Number of threads used for running tests in parallel
        --skip FILTER   Skip tests whose names contain FILTER (this flag can
                        be used multiple times)
    -q, --quiet         Display one character per test instead of one line.
                        Alias to --format=terse
        --exact         Exactly match filters rather than by substring
        --color auto|always|never
                        Configure coloring of output:
                        auto = colorize if stdout is a tty and tests are run
                        on serially (default);
                        always = always colorize output;
                        never = never colorize output;
        --format pretty|terse|json|junit
                        Configure formatting of output:
                        pretty = Print verbose output;
                        terse = Display one character per test;
                        json = Output a json document;
                        junit = Output a JUnit document
        --show-output   Show captured stdout of successful tests
    -Z  unstable-options
                        Enable nightly-only flags:
                        unstable-options = Allow use of experimental features
        --report-time   Show execution time of each test.
                        The warn and critical times that colour the durations
                        are read from NATIVE_KIV_TIME_UNIT,
                        NATIVE_KIV_TIME_INTEGRATION and NATIVE_KIV_TIME_DOC
                        (unit, integration and documentation cases), each
                        holding two durations in milliseconds separated by a
                        comma: 500,2000 means a warn time of 0.5 seconds and a
                        critical time of 2 seconds.
                        Not available for --format=terse
        --ensure-time   Treat excess of the test execution time limit as
                        error.
                        The thresholds come from the same variables in the
                        same form: NATIVE_KIV_TIME_UNIT,
                        NATIVE_KIV_TIME_INTEGRATION and NATIVE_KIV_TIME_DOC,
                        each WARN,CRITICAL in milliseconds. The critical time
                        is the limit: a case that runs for that long or longer
                        fails.
        --shuffle       Run tests in random order
        --shuffle-seed SEED
                        Run tests in random order; seed the random number
                        generator with SEED


The FILTER string is tested against the name of all tests, and only those
tests whose names contain the filter are run. Multiple filter strings may
be passed, which will run all tests matching any of the filters.

By default, all tests are run in parallel. This can be altered with the
--test-threads flag when running tests (set it to 1).

By default, the tests are run in alphabetical order. Use --shuffle to run
the tests in random order; the running line shows the seed that was used.
Pass that seed to --shuffle-seed to run the tests in the same order again.
Note that --shuffle and --shuffle-seed do not affect whether the tests are
run in parallel.

All tests have their standard output and standard error captured by default.
This can be overridden with the --no-capture flag or by setting the
NATIVE_KIV_NOCAPTURE environment variable to a value other than "0".
Logging is not captured by default.

Test Attributes:

    Each entry of the case table declares its case in one of four ways:

    a plain entry        - A test case. It passes when its body returns
                           normally.
    a benchmark entry    - A benchmark. It runs only with --bench, never as
                           a test case.
    expected_failure     - The case passes only when its body fails; when
                           the entry gives a text, only when the failure
                           message contains that text.
    ignore               - The case runs only with --ignored or
                           --include-ignored; ignore_message says why.
)";

TEST(HelpScreen, WholeScreen) {
    EXPECT_EQ(help_screen("native_kiv"), expected_screen);
}

TEST(HelpScreen, UsageLineNamesTheProgramAsGiven) {
    const std::string screen = expected_screen;
    const std::string rest = screen.substr(screen.find('\n'));
    EXPECT_EQ(help_screen("..."), "Usage: ... [OPTIONS] [FILTERS...]" + rest);
    EXPECT_EQ(help_screen("/opt/bin/suite"), "Usage: /opt/bin/suite [OPTIONS] [FILTERS...]" + rest);
}

struct ReflowRow {
    const char* what;
    std::string text;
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
