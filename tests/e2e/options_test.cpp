// Command lines run against the built suite: what each prints, on which
// stream, and with which exit status.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/approved.h"
#include "tests/support/suite_run.h"

namespace nk {
namespace {

using nk::test::EnvChanges;
using nk::test::mask_times;
using nk::test::run_suite;

// Gives the summary as it reads once mask_times has replaced the run time, hence the fixed "Ts".
// result_line(1, 0, 21) starts with a newline, then reads "test result: ok. 1 passed; 0 failed; 0
// ignored; 0 measured; 21 filtered out; finished in Ts" and ends with a blank line. The failed
// count is fixed at 0, so it fits only runs that pass.
std::string result_line(int passed, int ignored, int filtered) {
    return "\ntest result: ok. " + std::to_string(passed) + " passed; 0 failed; " + std::to_string(ignored) +
           " ignored; 0 measured; " + std::to_string(filtered) + " filtered out; finished in Ts\n\n";
}

struct Row {
    const char* name;
    std::vector<std::string> args;
    EnvChanges env;
    int status;
    // Expected standard error, exact.
    std::string stderr_text;
    // Expected standard output: exact after masking the run time, or, when
    // `stdout_is_part`, a part of it.
    std::string stdout_text;
    // Set where only a fragment is pinned, such as the "running 4 tests" header of a run whose
    // remaining lines are not compared. An empty stdout_text would then match any output.
    bool stdout_is_part = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
// instead of its raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Without this variable -Z itself is refused, as the row z_without_gate shows; rows needing a
// second variable spell out the whole set.
const EnvChanges kGate{{"NATIVE_KIV_UNSTABLE", "1"}};

std::string error(const std::string& message) { return "error: " + message + "\n"; }

// The counts rest on a suite of 22 cases: selected and filtered ones add up to it, as in 1 passed
// and 21 filtered out, or 2 ignored and 20 filtered out under --bench. Skipping native_live leaves
// 18, and skipping native_deliver as well leaves 14, which agrees with the four that
// native_deliver selects. Adding or renaming a case means going through these numbers again.
std::vector<Row> rows() {
    // Words that look like flags matter here: --color swallows the --list after it, while -- turns
    // --list into a filter that matches nothing. Terse output has no blank line between the dots
    // and the summary, so quiet_alone_is_terse cuts the leading newline off result_line with
    // substr(1); with --format pretty beside -q the blank line is back.
    return {
        {"filter_matching_nothing", {"nothing_matches"}, {}, 0, "",
         "\nrunning 0 tests\n" + result_line(0, 0, 22)},
        {"filter_selects_four", {"native_deliver"}, {}, 0, "", "\nrunning 4 tests\n", true},
        {"exact_selects_one", {"--exact", "native_deliver"}, {}, 0, "",
         "\nrunning 1 test\ntest native_deliver ... ok\n" + result_line(1, 0, 21)},
        {"two_filters_union", {"native_setup", "native_stop"}, {}, 0, "", "\nrunning 3 tests\n", true},
        {"skip_leaves_eighteen", {"--skip", "native_live", "--list"}, {}, 0, "", "\n18 tests, 0 benchmarks\n", true},
        {"skip_twice", {"--skip", "native_live", "--skip", "native_deliver", "--list"}, {}, 0, "",
         "\n14 tests, 0 benchmarks\n", true},
        {"ignored_selects_nothing", {"--ignored"}, {}, 0, "", "\nrunning 0 tests\n" + result_line(0, 0, 22)},
        {"include_ignored_changes_nothing", {"--include-ignored", "--exact", "native_setup"}, {}, 0, "",
         "\nrunning 1 test\ntest native_setup ... ok\n" + result_line(1, 0, 21)},
        {"ignored_with_include_ignored", {"--ignored", "--include-ignored"}, {}, 101,
         error("the options --include-ignored and --ignored are mutually exclusive"), ""},
        {"bench_ignores_everything", {"--bench", "native_stop"}, {}, 0, "",
         "\nrunning 2 tests\ntest native_stop_all ... ignored\ntest native_stop_nonexistent ... ignored\n" +
             result_line(0, 2, 20)},
        {"bench_with_test_runs", {"--bench", "--test", "--exact", "native_setup"}, {}, 0, "",
         "\nrunning 1 test\ntest native_setup ... ok\n" + result_line(1, 0, 21)},
        {"list_exact_one", {"--list", "--exact", "native_setup"}, {}, 0, "", "native_setup: test\n\n1 test, 0 benchmarks\n"},
        {"list_nothing", {"--list", "nothing_matches"}, {}, 0, "", "0 tests, 0 benchmarks\n"},
        {"terse_list", {"--list", "-q", "native_stop"}, {}, 0, "", "native_stop_all: test\nnative_stop_nonexistent: test\n"},
        {"threads_zero", {"--test-threads", "0"}, {}, 101, error("argument for --test-threads must not be 0"), ""},
        {"threads_abc", {"--test-threads", "abc"}, {}, 101,
         error("argument for --test-threads must be a number > 0 (error: invalid digit found in string)"), ""},
        {"threads_empty", {"--test-threads", ""}, {}, 101,
         error("argument for --test-threads must be a number > 0 (error: cannot parse integer from empty string)"),
         ""},
        {"threads_missing", {"--test-threads"}, {}, 101, error("Argument to option 'test-threads' missing"), ""},
        {"json_without_z", {"--format", "json"}, {}, 101,
         error("The \"json\" format is only accepted on the nightly compiler with -Z unstable-options"), ""},
        {"z_without_gate", {"-Z", "unstable-options", "--format", "json"}, {}, 101,
         error("the option `Z` is only accepted on the nightly compiler"), ""},
        {"z_with_gate_runs_json", {"-Zunstable-options", "--format", "json", "--exact", "native_setup"}, kGate, 0, "",
         "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1 }\n", true},
        {"z_unknown_value", {"-Z", "foo"}, kGate, 101, error("Unrecognized option to `Z`"), ""},
        {"unstable_flag_refused", {"--fail-fast"}, {}, 101,
         error("The \"fail-fast\" flag is only accepted on the nightly compiler with -Z unstable-options"), ""},
        {"quiet_and_pretty", {"-q", "--format", "pretty", "--exact", "native_setup"}, {}, 0, "",
         "\nrunning 1 test\ntest native_setup ... ok\n" + result_line(1, 0, 21)},
        {"quiet_alone_is_terse", {"-q", "--exact", "native_setup"}, {}, 0, "",
         "\nrunning 1 test\n.\n" + result_line(1, 0, 21).substr(1)},
        {"quiet_twice", {"-q", "-q"}, {}, 101, error("Option 'quiet' given more than once"), ""},
        {"color_equals_never", {"--color=never", "--exact", "native_setup"}, {}, 0, "",
         "\nrunning 1 test\ntest native_setup ... ok\n" + result_line(1, 0, 21)},
        {"color_takes_next_word", {"--color", "--list"}, {}, 101,
         error("argument for --color must be auto, always, or never (was --list)"), ""},
        {"exact_twice", {"--exact", "--exact"}, {}, 101, error("Option 'exact' given more than once"), ""},
        {"double_dash_makes_filters", {"--", "--list"}, {}, 0, "", "\nrunning 0 tests\n" + result_line(0, 0, 22)},
        {"help_before_validation", {"--help", "--color", "bogus"}, {}, 0, "", "Options:\n", true},
        {"parse_error_before_help", {"--help", "--bogus"}, {}, 101, error("Unrecognized option: 'bogus'"), ""},
        {"flag_with_argument", {"--list=yes"}, {}, 101, error("Option 'list' does not take an argument"), ""},
        {"bad_format", {"--format", "xml"}, {}, 101,
         error("argument for --format must be pretty, terse, json or junit (was xml)"), ""},
        {"bad_seed", {"-Z", "unstable-options", "--shuffle-seed", "x1"}, kGate, 101,
         error("argument for --shuffle-seed must be a number (error: invalid digit found in string)"), ""},
        {"shuffled_seed_shown", {"-Z", "unstable-options", "--shuffle-seed", "7", "native_stop"}, kGate, 0, "",
         "\nrunning 2 tests (shuffle seed: 7)\n", true},
        {"ensure_time_bad_threshold", {"-Z", "unstable-options", "--ensure-time"},
         {{"NATIVE_KIV_UNSTABLE", "1"}, {"NATIVE_KIV_TIME_INTEGRATION", "500"}}, 101, "", ""},
        {"worker_variable_bad", {"native_setup"}, {{"NATIVE_KIV_TEST_THREADS", "0"}}, 101, "", ""},
    };
}

class CommandLine : public ::testing::TestWithParam<Row> {};

// The checks are EXPECT, not ASSERT, so a wrong status still lets the output comparisons run and
// show what the suite printed instead.
TEST_P(CommandLine, BehavesAsDocumented) {
    const Row& row = GetParam();
    const CapturedOutput out = run_suite(NATIVE_KIV, row.args, row.env);
    EXPECT_EQ(out.exit_code(), row.status) << out.stdout_bytes << out.stderr_bytes;
    const std::string report = mask_times(out.stdout_bytes);
    if (row.stdout_is_part) {
        EXPECT_NE(report.find(row.stdout_text), std::string::npos) << report;
    } else {
        EXPECT_EQ(report, row.stdout_text);
    }
    // Fatal errors end with a failure record of the main thread instead of a
    // fixed text; those rows only pin the status and an empty stdout.
    if (!row.stderr_text.empty() || row.status == 0) {
        // A row with status 0 and no stderr_text thereby demands a silent standard error.
        EXPECT_EQ(out.stderr_bytes, row.stderr_text);
    }
}

// The row's name becomes the end of the test's name, as in
// Suite/CommandLine.BehavesAsDocumented/threads_zero, so it must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Suite, CommandLine, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Searches for fragments, since the record carries text that is not pinned, such as what follows
// the parenthesis after 'main'.
TEST(CommandLineFatal, BadVariablesEndWithAMainThreadRecord) {
    const CapturedOutput threads = run_suite(NATIVE_KIV, {"native_setup"}, {{"NATIVE_KIV_TEST_THREADS", "zero"}});
    EXPECT_EQ(threads.exit_code(), 101);
    // Nothing on standard output, not even the "running" line: the bad value ends the suite before
    // a report begins.
    EXPECT_EQ(threads.stdout_bytes, "");
    EXPECT_NE(threads.stderr_bytes.find("\nthread 'main' ("), std::string::npos) << threads.stderr_bytes;
    EXPECT_NE(threads.stderr_bytes.find("NATIVE_KIV_TEST_THREADS is `zero`, should be a positive integer"),
              std::string::npos)
        << threads.stderr_bytes;

    // "9,5" is a well-formed pair in the wrong order: the warning time 9 is above the critical
    // time 5. The value 500 in the rows above has no comma and must end with status 101 too.
    const CapturedOutput threshold = run_suite(NATIVE_KIV, {"-Z", "unstable-options", "--report-time"},
                                               {{"NATIVE_KIV_UNSTABLE", ""}, {"NATIVE_KIV_TIME_INTEGRATION", "9,5"}});
    EXPECT_EQ(threshold.exit_code(), 101);
    EXPECT_NE(threshold.stderr_bytes.find("Test execution warn time should be less or equal to the critical time"),
              std::string::npos)
        << threshold.stderr_bytes;
}

TEST(CommandLineLogfile, WarningIsFollowedDirectlyByTheRunningLine) {
    const test::TempDir dir("nk-log");
    const std::string path = dir.file("run.log");
    const CapturedOutput out = run_suite(NATIVE_KIV, {"--logfile", path, "--exact", "native_setup"});
    EXPECT_EQ(out.exit_code(), 0);
    // rfind with position 0 tests for a prefix. The report normally opens with a newline of its
    // own; here that newline ends the warning, which is written without one, so no blank line
    // stands between the two.
    EXPECT_EQ(out.stdout_bytes.rfind("warning: `--logfile` is deprecated\nrunning 1 test\n", 0), 0u)
        << out.stdout_bytes;
    const std::string text = test::read_file(path);
    EXPECT_EQ(text, "ok native_setup\n");
}

TEST(CommandLineLogfile, UnwritableLogEndsTheRunBeforeAnyReport) {
    const CapturedOutput out = run_suite(NATIVE_KIV, {"--logfile", "/nonexistent-dir/run.log", "native_setup"});
    EXPECT_EQ(out.exit_code(), 101);
    // The warning goes out before the log is opened, and it lacks a line end because the report
    // that would supply it never starts.
    EXPECT_EQ(out.stdout_bytes, "warning: `--logfile` is deprecated");
    EXPECT_EQ(out.stderr_bytes.rfind("error: io error when listing tests: ", 0), 0u) << out.stderr_bytes;
}

TEST(CommandLineOutput, ClosedStandardOutputIsAnIoError) {
    // The report's first write fails on a closed descriptor.
    const std::string command = std::string(NATIVE_KIV) + " --list 2>&1 >&-";
    // The redirections in the command work left to right: standard error is first joined to the
    // captured output, then standard output is closed. In the other order standard error would
    // copy a closed descriptor. The outer shell prints the suite's status as text, because its own
    // status would be that of echo.
    const std::string text = test::run_shell("sh -c '" + command + "'; echo \"status=$?\"", test::Stream::inherit).out;
    EXPECT_NE(text.find("error: io error when listing tests: "), std::string::npos) << text;
    EXPECT_NE(text.find("status=101"), std::string::npos) << text;
}

}  // namespace
}  // namespace nk
