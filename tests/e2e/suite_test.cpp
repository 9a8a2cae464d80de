// The built suite run as a user runs it: its whole default report, a run
// against a kiv that cannot start, the suite's own KIV_SESSION_ID, and a
// real terminal for colour.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/approved.h"
#include "tests/support/suite_run.h"
#include "tests/support/verdicts.h"

namespace nk {
namespace {

namespace fs = std::filesystem;
using nk::test::failure_message;
using nk::test::mask_times;
using nk::test::PrivateTmp;
using nk::test::run_suite;

TEST(Suite, DefaultRunPrintsTheWholeReportAndExitsZero) {
    PrivateTmp tmp;
    // The run gets a temporary directory of its own, so the check at the end can demand that it is
    // empty. In a shared one, other programs' files would hide a home that was not removed.
    const CapturedOutput out = run_suite(NATIVE_KIV, {}, {{"TMPDIR", tmp.path().string()}});
    // This one stops the test on failure and prints both streams, since a report with failed cases
    // would only add noise from the comparison below.
    ASSERT_EQ(out.exit_code(), 0) << out.stdout_bytes << out.stderr_bytes;
    EXPECT_EQ(out.stderr_bytes, "");
    nk::test::expect_whole_passing_report(out.stdout_bytes);
    EXPECT_EQ(tmp.entries(), std::vector<std::string>{}) << "a home was left behind";
}

TEST(Suite, SessionIdOfTheSuiteNeverReachesTheResolutionCases) {
    // The resolution cases expect kiv to fail for want of an identity. A session id that leaked
    // from the suite's environment into theirs could change that outcome, so all 22 must still
    // pass with one set.
    const CapturedOutput out = run_suite(NATIVE_KIV, {}, {{"KIV_SESSION_ID", "test-session"}});
    EXPECT_EQ(out.exit_code(), 0) << out.stdout_bytes;
    EXPECT_NE(out.stdout_bytes.find("test result: ok. 22 passed; 0 failed;"), std::string::npos) << out.stdout_bytes;
}

TEST(Suite, OneWorkerRunsInTableOrderNamingEachCaseFirst) {
    // One worker makes the order of the report's lines repeatable, which a comparison with a
    // stored text needs. The filter keeps the cases with native_s in their name, such as
    // native_setup and native_stop_all.
    const CapturedOutput out = run_suite(NATIVE_KIV, {"--test-threads", "1", "native_s"});
    EXPECT_EQ(out.exit_code(), 0);
    // Durations differ from run to run, so they are masked before the comparison.
    nk::test::expect_approved("suite_one_worker_native_s.txt", mask_times(out.stdout_bytes));
}

struct LaunchRow {
    const char* case_name;
    // It holds only the part before the system's error text, which the test appends for every row.
    const char* message;  // the case's first launch message
};

// One row for each of the 22 cases. The loop over the rows cannot notice a case that has none;
// only the count in the summary line does. A new case therefore needs a row here and a higher
// count in the tests that spell it out.
constexpr LaunchRow kLaunchRows[] = {
    {"deferred_send_does_not_wake_idle_poll", "failed to spawn poll parent"},
    {"native_cleanup_session_empty", "failed to run kiv cleanup-session"},
    {"native_deliver", "setup recvr failed"},
    {"native_deliver_no_target", "deliver_no_target failed"},
    {"native_deliver_with_both_args_backward_compat", "setup failed"},
    {"native_deliver_without_from_arg_resolution_error", "setup failed"},
    {"native_list_empty", "failed to run kiv list"},
    {"native_live_commune_with_explicit_id", "setup failed"},
    {"native_live_commune_without_self_id_resolution_error", "commune without self_id failed"},
    {"native_live_psyche_download_without_self_id_resolution_error", "psyche-download without self_id failed"},
    {"native_live_signoff_with_true_as_first_arg", "signoff true failed"},
    {"native_poll_and_deliver", "failed to spawn poll"},
    {"native_reboot_without_id_resolution_error", "reboot without id failed"},
    {"native_reply", "an operation that was not expected to fail returned an error"},
    {"native_reply_without_my_id_resolution_error", "reply without my_id failed"},
    {"native_send_without_from_resolution_error", "send without from failed"},
    {"native_session_resume_empty", "failed to run kiv session-resume"},
    {"native_session_resume_skip_worker", "failed to run kiv session-resume"},
    {"native_setup", "failed to run kiv setup testid"},
    {"native_spool_fallback", "setup spooltest failed"},
    {"native_stop_all", "failed to run kiv stop --all"},
    {"native_stop_nonexistent", "failed to run kiv stop nosuchid"},
};

TEST(Suite, MissingKivFailsEveryCaseWithItsLaunchMessage) {
    PrivateTmp tmp;
    const CapturedOutput out =
        run_suite(NATIVE_KIV_NO_KIV, {}, {{"TMPDIR", tmp.path().string()}, {"NATIVE_KIV_BACKTRACE", "1"}});
    EXPECT_EQ(out.exit_code(), 101);
    const std::string& report = out.stdout_bytes;
    EXPECT_NE(report.find("test result: FAILED. 0 passed; 22 failed;"), std::string::npos) << report;
    for (const LaunchRow& row : kLaunchRows) {
        SCOPED_TRACE(row.case_name);
        // The whole message is compared, not a part of it: for native_list_empty it is "failed to
        // run kiv list: No such file or directory (os error 2)". Asking for backtraces must not
        // alter it.
        EXPECT_EQ(failure_message(report, row.case_name),
                  std::string(row.message) + ": No such file or directory (os error 2)");
        // The name must also stand alone on an indented line. The newline on each side keeps
        // native_deliver from being found inside native_deliver_no_target.
        EXPECT_NE(report.find("\n    " + std::string(row.case_name) + "\n"), std::string::npos);
    }
    EXPECT_EQ(tmp.entries(), std::vector<std::string>{}) << "homes of failed cases were left behind";
}

// Asked for, the stack of the failing check follows the message: from the
// check that failed down to the case body, which is the last frame, with source
// lines where the build has debug information. Not asked for, the hint says
// how.
TEST(Suite, BacktraceOfAFailingCaseNamesItsBody) {
#if !NK_HAVE_LIBBACKTRACE
    GTEST_SKIP() << "this build reads traces without libbacktrace: no frame names its body";
#endif
    // Here kiv does start, but the fault spoils what deliver reports, so the case fails in a check
    // of its own and not at launch.
    const CapturedOutput traced = run_suite(NATIVE_KIV_DOUBLE, {"--exact", "native_deliver"},
                                            {{"KIV_FAULT", "deliver_token_stdout"}, {"NATIVE_KIV_BACKTRACE", "1"}});
    EXPECT_EQ(traced.exit_code(), 101);
    const std::string& report = traced.stdout_bytes;
    const std::string message = failure_message(report, "native_deliver");
    // A search backwards from position 0 can match only at the start, so this tests for a prefix.
    // What follows "got: " is left open.
    EXPECT_EQ(message.rfind("deliver stderr should contain 'SENT:recvr', got: ", 0), 0u) << report;
    const std::size_t trace = report.find(message + "\nstack backtrace:\n   0: ");
    ASSERT_NE(trace, std::string::npos) << report;
    // Skips the message and its newline, so the cut text begins with "stack backtrace:".
    const std::size_t frames_start = trace + message.size() + 1;
    // The trace ends at the first blank line. The extra 1 keeps the newline of the last frame,
    // which the comparisons below expect.
    const std::string frames = report.substr(frames_start, report.find("\n\n", frames_start) - frames_start + 1);
    // It starts at the check that failed: what ends the case is left out.
    EXPECT_EQ(frames.find("raise_case_failure"), std::string::npos) << frames;
    EXPECT_EQ(frames.find("fail_case"), std::string::npos) << frames;
    EXPECT_EQ(frames.find("stack_trace"), std::string::npos) << frames;
    EXPECT_EQ(frames.find("run_one_case"), std::string::npos) << frames;
    // The record's position: "failed at cases/native_kiv.cpp:LINE:COLUMN:".
    const std::string at = "failed at ";
    // The search starts at this case's own record. If that is missing, the inner find gives npos,
    // the outer one finds nothing, and the assertion stops the test.
    const std::size_t position = report.find(at, report.find("thread 'native_deliver' ("));
    ASSERT_NE(position, std::string::npos) << report;
    // Cuts off the column. In "failed at cases/native_kiv.cpp:40:5:" the inner find gives the
    // colon after 5, and the backward search from just before it gives the one after 40, leaving
    // "cases/native_kiv.cpp:40".
    const std::string file_line =
        report.substr(position + at.size(), report.rfind(':', report.find(":\n", position) - 1) - position - at.size());
    EXPECT_TRUE(file_line.starts_with("cases/native_kiv.cpp:")) << report;
    // Finds the separator after the last frame's number. The colons in "nk::" and before a line
    // number have no space behind them, so they do not match.
    const std::size_t last = frames.rfind(": ", frames.size() - 2);
    ASSERT_NE(last, std::string::npos) << frames;
#if NK_DEBUG_INFO && !NK_LINE_TABLES_ONLY
    // The body's own line is the failing check's, also where the check was
    // inlined into it.
    EXPECT_EQ(frames.substr(last), ": nk::(anonymous namespace)::native_deliver() at " + file_line + "\n") << frames;
#elif NK_DEBUG_INFO
    EXPECT_TRUE(frames.substr(last).starts_with(": nk::(anonymous namespace)::native_deliver() at ")) << frames;
#else
    EXPECT_EQ(frames.substr(last), ": nk::(anonymous namespace)::native_deliver()\n") << frames;
#endif
    EXPECT_EQ(report.find("note: run with `NATIVE_KIV_BACKTRACE=1`"), std::string::npos) << report;

    const CapturedOutput plain = run_suite(NATIVE_KIV_DOUBLE, {"--exact", "native_deliver"},
                                           {{"KIV_FAULT", "deliver_token_stdout"}, {"NATIVE_KIV_BACKTRACE", "0"}});
    EXPECT_EQ(plain.stdout_bytes.find("stack backtrace"), std::string::npos) << plain.stdout_bytes;
    // The message of the traced run is reused, so the same fault must give the same text, with the
    // hint directly after it.
    EXPECT_NE(plain.stdout_bytes.find(message + "\nnote: run with `NATIVE_KIV_BACKTRACE=1` environment variable to "
                                                "display a backtrace\n"),
              std::string::npos)
        << plain.stdout_bytes;
}

TEST(Suite, ColourInARealTerminalMatchesTput) {
    if (test::run_shell("command -v script >/dev/null && command -v tput >/dev/null").exit_code != 0) {
        GTEST_SKIP() << "script or tput missing";
    }
    auto capture = [](const std::string& command) { return test::run_shell(command, test::Stream::inherit).out; };
    // The expected sequences come from the machine's terminal database, not from constants in this
    // test.
    const std::string green = capture("tput -T xterm-256color setaf 2");
    const std::string reset = capture("tput -T xterm-256color sgr0");
    // With empty sequences the search below would accept an uncoloured "ok".
    ASSERT_FALSE(green.empty());
    // --color is left at auto: colour comes from the terminal alone.
    const std::string typescript = capture("TERM=xterm-256color script -qec '" + std::string(NATIVE_KIV) +
                                           " --exact native_setup' /dev/null");
    EXPECT_NE(typescript.find("test native_setup ... " + green + "ok" + reset), std::string::npos) << typescript;
    // Through a pipe nothing is coloured.
    const CapturedOutput piped = run_suite(NATIVE_KIV, {"--exact", "native_setup"}, {{"TERM", "xterm-256color"}});
    // TERM is the same as in the terminal run, so it alone must not bring in an escape byte.
    EXPECT_EQ(piped.stdout_bytes.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace nk
