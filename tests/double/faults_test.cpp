// Every case against the kiv double: it passes when the double has no fault,
// and fails with its exact message when the double breaks the one promise
// the case guards. No kiv process may be left running after any run.
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/suite_run.h"

namespace nk {
namespace {

using nk::test::failure_message;
using nk::test::leftover_processes;
using nk::test::run_suite;
using nk::test::unique_marker;

// One run with a fault: the case to select, the KIV_FAULT value and the failure message that must
// result. A case may appear with several faults and a fault with several cases, but each pair must
// occur once, because row_name builds the test's name from it. The row holds bare pointers, so
// their text has to outlive it: literals do, and text built at run time must go through `keep` in
// rows().
struct FaultRow {
    const char* case_name;
    const char* fault;
    // The whole failure message, or its beginning when `prefix_only` is set
    // (messages that end with kiv's own standard error or output).
    const char* message;
    // When false, the message must also end where the row's text ends. The `resume_stderr` row
    // uses this: its text stops after "got: ", so the case must have reported nothing behind it.
    bool prefix_only;
};

// Names a row in test output instead of a byte dump.
[[maybe_unused]] void PrintTo(const FaultRow& row, std::ostream* os) { *os << row.case_name << " / " << row.fault; }

// Spells out what a failed equality check reports, so that a row gives only the note and two
// numbers, the actual one first. equality("setup should exit 0", 2, 0) gives "equality check
// failed: setup should exit 0", then "  actual: 2" and "expected: 0" on lines of their own,
// without a final line feed. An empty note drops the colon as well, as one native_spool_fallback
// row needs. The spacing is part of what is compared.
std::string equality(const std::string& message, int actual, int expected) {
    std::string text = "equality check failed";
    if (!message.empty()) text += ": " + message;
    return text + "\n  actual: " + std::to_string(actual) + "\nexpected: " + std::to_string(expected);
}

CapturedOutput run_double(const std::string& case_name, const std::string& fault, const std::string& marker) {
    return run_suite(NATIVE_KIV_DOUBLE, {"--exact", case_name},
                     {{"KIV_FAULT", fault}, {"NATIVE_KIV_BACKTRACE", "1"}, {"KIV_SESSION_ID", std::nullopt}},
                     marker);
}

class CaseCatchesFault : public ::testing::TestWithParam<FaultRow> {};

// The checks are EXPECT and not ASSERT, so a wrong exit code or message does not keep the search
// for leftover processes from running.
TEST_P(CaseCatchesFault, WithItsExactMessage) {
    const FaultRow& row = GetParam();
    // The same marker goes to the run and to leftover_processes, which ties the check at the end
    // to the processes of this run.
    const std::string marker = unique_marker();
    const CapturedOutput out = run_double(row.case_name, row.fault, marker);
    const std::string report = out.stdout_bytes;
    EXPECT_EQ(out.exit_code(), 101) << report << out.stderr_bytes;
    // The text right after the name keeps a longer name from matching: a failed
    // native_deliver_no_target does not count as native_deliver.
    EXPECT_NE(report.find(std::string("test ") + row.case_name + " ... FAILED\n"), std::string::npos) << report;
    const std::string message = failure_message(report, row.case_name);
    if (row.prefix_only) {
        // substr stops at the end of a message shorter than the prefix, so such a message compares
        // unequal instead of throwing.
        EXPECT_EQ(message.substr(0, std::string(row.message).size()), row.message) << report;
    } else {
        EXPECT_EQ(message, row.message) << report;
    }
    // Comparing with an empty vector, rather than testing for emptiness, makes a failure print the
    // entries that were found.
    EXPECT_EQ(leftover_processes(marker), std::vector<int>{});
}

// GoogleTest wants names that are unique and made of letters, digits and underscores, so case and
// fault names must keep to those characters. The first row becomes native_setup__setup_exit_2.
std::string row_name(const ::testing::TestParamInfo<FaultRow>& info) {
    return std::string(info.param.case_name) + "__" + info.param.fault;
}

// Cases whose messages differ only in their opening words. rows() combines each with the same
// three faults, which makes nine rows.
constexpr const char* kResolvePrefixes[][2] = {
    {"native_reboot_without_id_resolution_error", "reboot without id"},
    {"native_send_without_from_resolution_error", "send without from"},
    {"native_reply_without_my_id_resolution_error", "reply without my_id"},
};

std::vector<FaultRow> rows() {
    // Static, because the returned rows still point into it after the call. A vector would move
    // its strings when it grows, and a short string keeps its text inside the object, so pointers
    // taken earlier would dangle; a deque leaves its elements in place on emplace_back.
    static std::deque<std::string> owned;  // keeps built messages alive, in place
    // Needed for any message that is not a literal: calling c_str() on the result of equality()
    // directly would leave a pointer to a temporary destroyed at the end of the expression.
    auto keep = [](std::string text) { return owned.emplace_back(std::move(text)).c_str(); };
    // Numbers in equality() follow the fault: `stop_all_exit_1` has 1 as the actual value and 0 as
    // the expected one, while `psyche_exit_0` has them the other way round. In the deferred-send
    // rows "\\n" stands for a backslash and an n, because those messages quote the captured output
    // with its line feeds escaped. Such a row ends inside the quotation and matches as a prefix
    // when more output may follow.
    std::vector<FaultRow> table = {
        // Perch lifecycle
        {"native_setup", "setup_exit_2", keep(equality("setup should exit 0", 2, 0)), false},
        {"native_setup", "setup_no_ready",
         "assertion failed: the ready path .yzk/kivyard/testid/ready should exist under the home", false},
        {"native_stop_all", "stop_all_exit_1", keep(equality("stop --all should exit 0", 1, 0)), false},
        {"native_stop_all", "stop_token_stdout", "stop_all stderr should contain 'STOPPED:all', got: ", true},
        {"native_stop_nonexistent", "stop_token_stdout",
         "stop_nonexistent stderr should contain 'STOPPED:nosuchid', got: ", true},
        {"native_list_empty", "list_stdout_newline", "list empty stdout should be empty", false},
        // Delivery and replies
        {"native_deliver", "deliver_exit_1", keep(equality("deliver should exit 0", 1, 0)), false},
        {"native_deliver", "deliver_token_stdout", "deliver stderr should contain 'SENT:recvr', got: ", true},
        {"native_deliver", "deliver_token_lowercase", "deliver stderr should contain 'SENT:recvr', got: ", true},
        {"native_deliver_with_both_args_backward_compat", "deliver_exit_1",
         keep(equality("deliver with both args should exit 0", 1, 0)), false},
        {"native_deliver_with_both_args_backward_compat", "deliver_token_stdout",
         "deliver with both args should succeed, got: ", true},
        {"native_deliver_no_target", "no_perch_exit_2", keep(equality("deliver to nonexistent should exit 1", 2, 1)),
         false},
        {"native_deliver_no_target", "no_perch_no_token",
         "deliver_no_target stderr should contain 'NO_PERCH:nosuchid', got: ", true},
        {"native_reply", "reply_no_token", "reply stderr should contain REPLIED or NO_MESSAGES, got: ", true},
        // Session maintenance
        {"native_session_resume_empty", "resume_exit_1", keep(equality("session-resume empty should exit 0", 1, 0)),
         false},
        {"native_cleanup_session_empty", "cleanup_exit_1",
         keep(equality("cleanup-session empty should exit 0", 1, 0)), false},
        {"native_session_resume_skip_worker", "resume_include_worker",
         "session-resume should NOT include worker perch 'testbird-w1', got: ", true},
        {"native_session_resume_skip_worker", "resume_only_worker",
         "session-resume should NOT include worker perch 'testbird-w1', got: testbird-w1", true},
        {"native_session_resume_skip_worker", "resume_stderr",
         "session-resume should include normal perch 'testbird', got: ", false},
        // Identity resolution (deliver)
        {"native_deliver_without_from_arg_resolution_error", "resolve_exit_2",
         keep(equality("deliver without from should exit 1 when resolution fails", 2, 1)), false},
        {"native_deliver_without_from_arg_resolution_error", "resolve_stdout",
         "deliver without from stderr should contain resolution error, got: ", true},
        {"native_deliver_without_from_arg_resolution_error", "resolve_lowercase",
         "deliver without from stderr should contain resolution error, got: ", true},
        {"native_deliver_without_from_arg_resolution_error", "deliver_no_hint",
         "error should contain command hint, got: ", true},
        // Live subcommands
        {"native_live_commune_with_explicit_id", "commune_usage",
         "commune with explicit id should not produce usage error, got: ", true},
        {"native_live_commune_without_self_id_resolution_error", "commune_usage",
         "commune without self_id should not produce a usage error from the argument parser, got: ", true},
        {"native_live_commune_without_self_id_resolution_error", "commune_lower_usage",
         "commune without self_id should not produce a usage error from the argument parser, got: ", true},
        {"native_live_psyche_download_without_self_id_resolution_error", "psyche_exit_0",
         keep(equality("psyche-download without self_id should exit 1 when resolution fails", 0, 1)), false},
        {"native_live_psyche_download_without_self_id_resolution_error", "resolve_lowercase",
         "psyche-download without self_id should show resolution error, got: ", true},
        {"native_live_psyche_download_without_self_id_resolution_error", "psyche_usage",
         "psyche-download should not show a usage error from the argument parser, got: ", true},
        {"native_live_signoff_with_true_as_first_arg", "resolve_exit_2",
         keep(equality("signoff true should exit 1 when resolution fails", 2, 1)), false},
        {"native_live_signoff_with_true_as_first_arg", "signoff_usage_only",
         "signoff true should attempt resolution and show error, got: ", true},
        {"native_live_signoff_with_true_as_first_arg", "signoff_usage",
         "signoff true should not show a usage error from the argument parser, got: ", true},
        // Poll delivery paths
        {"native_poll_and_deliver", "deliver_token_stdout", "deliver should confirm SENT:p2ptest, got: ", true},
        {"native_poll_and_deliver", "deliver_spool_only",
         "failed to wait for poll: the listener did not end within 30 s", false},
        {"native_spool_fallback", "deliver_exit_1", keep(equality("", 1, 0)), false},
        {"native_spool_fallback", "deliver_lose",
         "failed to wait for poll spool: the listener did not end within 30 s", false},
        // A listener that writes its messages to standard error
        {"native_poll_and_deliver", "poll_to_stderr", "poll should have received the message, got stdout: ", false},
        {"native_spool_fallback", "poll_to_stderr", "poll should have received the spooled message, got stdout: ",
         false},
        {"deferred_send_does_not_wake_idle_poll", "poll_to_stderr",
         "poll must deliver REAL_MESSAGE on normal send; got: \"\"", false},
        // Deferred send does not wake an idle poll
        {"deferred_send_does_not_wake_idle_poll", "poll_never_wakes",
         "normal send did not wake poll within 2 s; captured stdout: \"", true},
        {"deferred_send_does_not_wake_idle_poll", "poll_deferred_wakes",
         "poll child exited early after deferred send (status: exit status: 0); stdout captured: "
         "\"DEFERRED_NOTICE\\n",
         true},
        {"deferred_send_does_not_wake_idle_poll", "poll_exit_early",
         "poll child exited early after deferred send (status: exit status: 0); stdout captured: \"\"", false},
        {"deferred_send_does_not_wake_idle_poll", "poll_deferred_echo",
         "deferred send must not wake idle poll, but stdout contained DEFERRED_NOTICE: \"DEFERRED_NOTICE\\n", true},
        {"deferred_send_does_not_wake_idle_poll", "poll_exit_failure",
         "poll should exit successfully; got: exit status: 1", false},
        {"deferred_send_does_not_wake_idle_poll", "poll_drop_deferred",
         "on wake, poll should drain all messages incl. deferred; got: \"REAL_MESSAGE\\n", true},
    };
    for (const auto& [case_name, situation] : kResolvePrefixes) {
        // A std::string, so that `+` below joins text; two character pointers cannot be added. It
        // lasts for one pass only, which is why the joined messages go through `keep`, while
        // `case_name` points at a literal and can be stored as it is.
        const std::string s = situation;
        table.push_back({case_name, "resolve_exit_2", keep(equality(s + " should exit 1 when resolution fails", 2, 1)),
                         false});
        // This fault and the next must trip the same check, so their rows share one message, such
        // as "send without from should show resolution error, got: ", and only the fault tells
        // them apart.
        table.push_back({case_name, "resolve_stdout", keep(s + " should show resolution error, got: "), true});
        table.push_back({case_name, "resolve_lowercase", keep(s + " should show resolution error, got: "), true});
    }
    return table;
}

// Each row is a test of its own and can be picked with a filter, for example
// Double/CaseCatchesFault.WithItsExactMessage/native_setup__setup_exit_2.
INSTANTIATE_TEST_SUITE_P(Double, CaseCatchesFault, ::testing::ValuesIn(rows()), row_name);

// Without a fault the double is the reference; a listener that ends its
// lines with a carriage return must not fail the listener cases either.
class CasesPassAgainstDouble : public ::testing::TestWithParam<const char*> {};

TEST_P(CasesPassAgainstDouble, WholeSuite) {
    const std::string marker = unique_marker();
    // No case is named in the arguments, unlike in run_double, so one run covers the whole suite.
    const CapturedOutput out = run_suite(NATIVE_KIV_DOUBLE, {}, {{"KIV_FAULT", std::string(GetParam())}}, marker);
    EXPECT_EQ(out.exit_code(), 0) << out.stdout_bytes << out.stderr_bytes;
    // The count is written out so that a case dropping out of the suite fails here even though the
    // exit code stays 0. Adding or removing a case means changing the 22.
    EXPECT_NE(out.stdout_bytes.find("test result: ok. 22 passed; 0 failed;"), std::string::npos) << out.stdout_bytes;
    EXPECT_EQ(leftover_processes(marker), std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(Double, CasesPassAgainstDouble, ::testing::Values("", "poll_crlf"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // GoogleTest does not accept an empty test name, so a parameter whose
                             // first character is the terminator is shown as no_fault.
                             return std::string(*info.param ? info.param : "no_fault");
                         });

}  // namespace
}  // namespace nk
