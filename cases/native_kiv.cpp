// The acceptance cases for the kiv messaging tool, one per CASE, and the
// table that lists them. Each case runs kiv in a fresh home of its own.
//
// CASE(name) must start its line: the table records the line of each
// definition and the columns of the name, and a test reads this file to
// keep those positions true.
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures/checks.h"
#include "fixtures/home.h"
#include "fixtures/invocation.h"
#include "fixtures/output_watcher.h"
#include "fixtures/poll_child.h"
#include "fixtures/evidence/quoted.h"
#include "runner/case/case_descriptor.h"

// Drives the kiv program from outside and judges it by exit code, output and the files it leaves.
// The cases build their runs with kiv_in, mostly through run_kiv, and hand the captured text to
// the check helpers, which pair a condition with a failure message. Cases about listening also
// keep a PollChild running beside those runs. CASE leaves a line constant next to each function,
// ENTRY reads it back into a descriptor, and case_table gives out the finished array.
#define CASE(name)                               \
    constexpr unsigned name##_line = __LINE__; \
    void name()

namespace nk {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// What a kiv run gets of the KIV_SESSION_ID the suite was started with.
enum class SessionId {
    inherited,  // passed on, as every other variable of the suite
    removed,    // the child has none, whatever the suite has
};

// Builds a kiv run in `home`: the arguments in order, optionally stdin bytes,
// and KIV_SESSION_ID as `session` says.
Invocation kiv_in(const Home& home, const Args& args, std::optional<std::string> input = std::nullopt,
                  SessionId session = SessionId::inherited) {
    Invocation invocation = kiv_command(home.path());
    for (const std::string& arg : args) invocation.add_arg(arg);
    // With the variable inherited, a case about a missing id would turn out differently depending
    // on how the suite was started.
    if (session == SessionId::removed) invocation.unset_env("KIV_SESSION_ID");
    // An empty string still counts as input: std::string() reaches set_stdin, while std::nullopt
    // leaves the invocation's standard input as kiv_command set it up.
    if (input) invocation.set_stdin(*input);
    return invocation;
}

// Runs kiv and ends the case with `launch_message` when it cannot start.
CapturedOutput run_kiv(const Home& home, const Args& args, std::optional<std::string> input,
                       std::string_view launch_message, SessionId session = SessionId::inherited,
                       SourceLocation where = SourceLocation::current()) {
    // Passing `where` on keeps the location given by the caller, so a failed launch is not
    // reported as happening here. A nonzero exit code is left for the case itself to check.
    return expect_launched(run_to_completion(kiv_in(home, args, std::move(input), session)), launch_message,
                           where);
}

// The text a check looks for, and the start of the message it fails with:
// two types, so that the one cannot be passed for the other.
struct Token {
    explicit constexpr Token(std::string_view text) : text(text) {}
    // A view and not a copy, so the text must outlive the Token. The cases here wrap string
    // literals, which last for the whole program.
    std::string_view text;
};
struct Prefix {
    explicit constexpr Prefix(std::string_view text) : text(text) {}
    std::string_view text;
};

// Checks that `text` contains `token`; the message is `prefix` + the whole text.
void check_contains(const CheckedText& text, Token token, Prefix prefix,
                    SourceLocation where = SourceLocation::current()) {
    // The message is passed as a callable, so the whole text is joined to the prefix only when it
    // is called. It refers to this function's parameters and must not be kept after check_that
    // returns.
    check_that(contains(text.text, token.text), should_contain(text, token.text),
               [&] { return std::string(prefix.text) + text.text; }, where);
}

// Checks that `text` contains either token; the message is `prefix` + the whole text.
void check_contains_either(const CheckedText& text, Token first, Token second, Prefix prefix,
                           SourceLocation where = SourceLocation::current()) {
    // Both searches go into one condition, so this fails only when neither token is found, and the
    // message then shows the text once.
    check_that(contains(text.text, first.text) || contains(text.text, second.text),
               should_contain_either(text, first.text, second.text),
               [&] { return std::string(prefix.text) + text.text; }, where);
}

// The opposite of check_contains: the token must not occur anywhere in the text, not even as part
// of a longer word. An empty text therefore passes.
void check_lacks(const CheckedText& text, Token token, Prefix prefix,
                 SourceLocation where = SourceLocation::current()) {
    check_that(lacks(text.text, token.text), should_lack(text, token.text),
               [&] { return std::string(prefix.text) + text.text; }, where);
}

// Shared by the cases that run kiv without KIV_SESSION_ID and expect it to give up on finding an
// id. If kiv words that error differently, this is the one place to change.
constexpr Token kResolutionError("Could not determine your perch");

// ---- Perch lifecycle --------------------------------------------------------

CASE(native_setup) {
    Home home = setup_home();
    CapturedOutput out = run_kiv(home, {"setup", "testid"}, std::nullopt, "failed to run kiv setup testid");
    check_exit_code(out, 0, "setup should exit 0");
    check_contains(stderr_of(out), Token("READY:testid"),
                   Prefix("setup stderr should contain 'READY:testid', got: "));
    // The error_code form of exists does not throw. Testing !ec as well turns a lookup that went
    // wrong into a failed check with its own message.
    std::error_code ec;
    const std::filesystem::path ready = home.path() / ".yzk/kivyard/testid/ready";
    check_that(std::filesystem::exists(ready, ec) && !ec,
               should_exist(ready),
               "assertion failed: the ready path .yzk/kivyard/testid/ready should exist under the home");
}

CASE(native_stop_all) {
    Home home = setup_home();
    CapturedOutput out = run_kiv(home, {"stop", "--all"}, std::nullopt, "failed to run kiv stop --all");
    check_exit_code(out, 0, "stop --all should exit 0");
    check_contains(stderr_of(out), Token("STOPPED:all"),
                   Prefix("stop_all stderr should contain 'STOPPED:all', got: "));
}

CASE(native_stop_nonexistent) {
    Home home = setup_home();
    CapturedOutput out = run_kiv(home, {"stop", "nosuchid"}, std::nullopt, "failed to run kiv stop nosuchid");
    // The exit code is not part of this case. It pins down that stop confirms an id for which
    // nothing was ever set up in this home.
    check_contains(stderr_of(out), Token("STOPPED:nosuchid"),
                   Prefix("stop_nonexistent stderr should contain 'STOPPED:nosuchid', got: "));
}

CASE(native_list_empty) {
    Home home = setup_home();
    CapturedOutput out = run_kiv(home, {"list"}, std::nullopt, "failed to run kiv list");
    check_exit_code(out, 0, "list empty should exit 0");
    // The notice about an empty list belongs on standard error, so whoever reads the list from
    // standard output gets no bytes at all.
    check_that(out.stdout_bytes.empty(), should_be_empty(stdout_of(out)), "list empty stdout should be empty");
    check_contains(stderr_of(out), Token("No kivs."),
                   Prefix("list_empty stderr should contain 'No kivs.', got: "));
}

// ---- Delivery and replies ---------------------------------------------------

CASE(native_deliver) {
    Home home = setup_home();
    // The captured output is dropped. A launch failure still ends the case here, but a setup that
    // exits with an error shows only through the checks on the delivery.
    run_kiv(home, {"setup", "recvr"}, std::nullopt, "setup recvr failed");
    CapturedOutput out = run_kiv(home, {"deliver", "recvr", "senderid"}, "hello world\n", "deliver failed");
    check_exit_code(out, 0, "deliver should exit 0");
    check_contains(stderr_of(out), Token("SENT:recvr"),
                   Prefix("deliver stderr should contain 'SENT:recvr', got: "));
    // Runs after the checks, and its result is ignored, so the verdict does not depend on whether
    // the stop works.
    run_ignoring_result(kiv_in(home, {"stop", "recvr"}));
}

CASE(native_reply) {
    Home home = setup_home();
    expect_ok(run_to_completion(kiv_in(home, {"setup", "replier"})));
    expect_ok(run_to_completion(kiv_in(home, {"setup", "target"})));
    // Gives `replier` a message to answer. deliver takes the addressee first and the sender
    // second; the reply below follows the same order, with `target` addressed and `replier` as the
    // id of the one replying.
    expect_ok(run_to_completion(kiv_in(home, {"deliver", "replier", "target"}, "original message\n")));
    CapturedOutput out = run_kiv(home, {"reply", "target", "replier"}, "reply body\n", "reply failed");
    // Either outcome is accepted, a reply sent or a notice that there was nothing to answer, and
    // the exit code is not checked.
    check_contains_either(stderr_of(out), Token("REPLIED:"), Token("NO_MESSAGES:"),
                          Prefix("reply stderr should contain REPLIED or NO_MESSAGES, got: "));
    run_ignoring_result(kiv_in(home, {"stop", "replier"}));
    run_ignoring_result(kiv_in(home, {"stop", "target"}));
}

CASE(native_deliver_no_target) {
    Home home = setup_home();
    // No setup comes before this. The missing perch is the whole point: with one in place, as in
    // native_deliver, the same command exits 0.
    CapturedOutput out = run_kiv(home, {"deliver", "nosuchid", "fromid"}, "msg\n", "deliver_no_target failed");
    check_exit_code(out, 1, "deliver to nonexistent should exit 1");
    check_contains(stderr_of(out), Token("NO_PERCH:nosuchid"),
                   Prefix("deliver_no_target stderr should contain 'NO_PERCH:nosuchid', got: "));
}

CASE(native_deliver_with_both_args_backward_compat) {
    Home home = setup_home();
    run_kiv(home, {"setup", "recvbc"}, std::nullopt, "setup failed");
    // Both ids are spelled out, so the session variable is left as inherited. The case that omits
    // the sender removes it instead.
    CapturedOutput out =
        run_kiv(home, {"deliver", "recvbc", "frombc"}, "compat test\n", "deliver with both args failed");
    check_exit_code(out, 0, "deliver with both args should exit 0");
    check_contains(stderr_of(out), Token("SENT:recvbc"),
                   Prefix("deliver with both args should succeed, got: "));
    run_ignoring_result(kiv_in(home, {"stop", "recvbc"}));
}

// ---- Poll delivery paths ----------------------------------------------------

CASE(native_poll_and_deliver) {
    Home home = setup_home();
    // The listener keeps running beside the commands that follow. --setup makes its perch, so no
    // separate setup run is needed, and --once lets it end after one message, which the collecting
    // step below depends on.
    PollChild listener =
        expect_launched(spawn_poll_child(home.path(), {"poll", "p2ptest", "--setup", "--once"}),
                        "failed to spawn poll");
    // Gives the listener time to make its perch before the delivery; an id without one gets
    // NO_PERCH, as native_deliver_no_target shows.
    pause_for(500ms);
    CapturedOutput out = run_kiv(home, {"deliver", "p2ptest", "sender"}, "hello via tcp\n", "deliver failed");
    check_contains(stderr_of(out), Token("SENT:p2ptest"),
                   Prefix("deliver should confirm SENT:p2ptest, got: "));
    // The listener is moved into the wait and must not be used afterwards. Its output is looked at
    // only once it has ended.
    CapturedOutput polled = expect_launched(wait_and_collect(std::move(listener)), "failed to wait for poll");
    check_contains(stdout_of(polled), Token("hello via tcp"),
                   Prefix("poll should have received the message, got stdout: "));
}

CASE(native_spool_fallback) {
    Home home = setup_home();
    run_kiv(home, {"setup", "spooltest"}, std::nullopt, "setup spooltest failed");
    // The order is what is tested: the message is delivered while no poll is running, and the
    // reader started afterwards has to find it.
    CapturedOutput out =
        run_kiv(home, {"deliver", "spooltest", "sender2"}, "spooled message\n", "deliver to spooltest failed");
    check_exit_code(out, 0);
    // No --setup here, since the perch and the waiting message are already there from the two runs
    // above.
    PollChild reader = expect_launched(spawn_poll_child(home.path(), {"poll", "spooltest", "--once"}),
                                       "failed to spawn poll for spool test");
    CapturedOutput polled = expect_launched(wait_and_collect(std::move(reader)), "failed to wait for poll spool");
    // Either the body or the line naming the sender counts as proof that the message arrived.
    check_contains_either(stdout_of(polled), Token("spooled message"), Token("__REPLY_TO__:sender2"),
                          Prefix("poll should have received the spooled message, got stdout: "));
}

// ---- Deferred send does not wake an idle poll --------------------------------

CASE(deferred_send_does_not_wake_idle_poll) {
    Home home = setup_home();
    PollChild listener =
        expect_launched(spawn_poll_child(home.path(), {"poll", "parent", "--setup", "--once"}),
                        "failed to spawn poll parent");
    // The watcher gathers standard output while the child is still alive. This case has to look at
    // the output before the listener ends, which wait_and_collect cannot offer.
    OutputWatcher watcher = watch_stdout(listener);
    pause_for(500ms);

    CapturedOutput deferred = run_kiv(home, {"send", "parent", "notifier", "--deferred"}, "DEFERRED_NOTICE\n",
                                      "kiv send --deferred failed");
    check_exit_code(deferred, 0, "kiv send --deferred should exit 0; stderr: " + lossy_text(deferred.stderr_bytes));
    // That nothing happens can only be shown by waiting: a listener wrongly woken has this long to
    // print or exit before the two checks below look.
    pause_for(1500ms);

    // Any exit at this point fails the case, even a successful one, because a --once listener that
    // has ended can no longer receive the normal message sent later.
    if (std::optional<ExitStatus> status = check_exit(listener)) {
        fail_case(should_still_run(listener), "poll child exited early after deferred send (status: " +
                                                  status->describe() + "); stdout captured: " +
                                                  quoted_form(snapshot(watcher)));
    }
    // One snapshot serves both the check and its message, so output arriving in between cannot
    // make the two disagree.
    const CheckedText idle = seen_by(watcher);
    check_that(lacks(idle.text, "DEFERRED_NOTICE"), should_lack(idle, "DEFERRED_NOTICE"), [&] {
        return "deferred send must not wake idle poll, but stdout contained DEFERRED_NOTICE: " +
               quoted_form(idle.text);
    });

    // The same command without --deferred. Only this one is expected to wake the listener.
    CapturedOutput normal = run_kiv(home, {"send", "parent", "notifier"}, "REAL_MESSAGE\n", "kiv send failed");
    check_exit_code(normal, 0, "kiv send (normal) should exit 0; stderr: " + lossy_text(normal.stderr_bytes));

    // An empty optional means the listener was still running when the 2 s were over, which is a
    // different failure from ending with a bad status.
    std::optional<ExitStatus> status = wait_for_exit_within(listener, 2s, 100ms);
    if (!status) {
        // The listener is ended before the case fails, so that it does not outlive the case.
        kill_and_reap(listener);
        fail_case(should_end_within(listener, 2s),
                  "normal send did not wake poll within 2 s; captured stdout: " + quoted_form(snapshot(watcher)));
    }
    check_that(status->success(), should_end_successfully(listener),
               [&] { return "poll should exit successfully; got: " + status->describe(); });

    // The process ending and its output being read to the end are separate events. Without this
    // wait the snapshot below could lack the last bytes.
    wait_for_reader(watcher, "failed to wait for poll output");
    const CheckedText woken = seen_by(watcher);
    check_that(contains(woken.text, "REAL_MESSAGE"), should_contain(woken, "REAL_MESSAGE"),
               [&] { return "poll must deliver REAL_MESSAGE on normal send; got: " + quoted_form(woken.text); });
    // Completes the rule: a deferred message is held back, not lost, and comes out together with
    // the next one that wakes the listener.
    check_that(contains(woken.text, "DEFERRED_NOTICE"), should_contain(woken, "DEFERRED_NOTICE"), [&] {
        return "on wake, poll should drain all messages incl. deferred; got: " + quoted_form(woken.text);
    });
}

// ---- Session maintenance ----------------------------------------------------

CASE(native_session_resume_empty) {
    Home home = setup_home();
    CapturedOutput out = run_kiv(home, {"session-resume"}, std::nullopt, "failed to run kiv session-resume");
    // A fresh home has no perch to resume, and having nothing to do must not count as an error.
    check_exit_code(out, 0, "session-resume empty should exit 0");
}

CASE(native_cleanup_session_empty) {
    Home home = setup_home();
    CapturedOutput out = run_kiv(home, {"cleanup-session"}, std::nullopt, "failed to run kiv cleanup-session");
    check_exit_code(out, 0, "cleanup-session empty should exit 0");
}

// Lays out a perch by hand: an empty inbox, an empty ready file and its record.
void make_perch(const std::filesystem::path& kivyard, const std::string& id, std::string_view record,
                SourceLocation where = SourceLocation::current()) {
    const std::filesystem::path perch = kivyard / id;
    // The inbox comes first because making it also makes the perch directory, into which the next
    // two files are written.
    expect_ok(make_directories(perch / "inbox"), where);
    expect_ok(write_file(perch / "ready", ""), where);
    expect_ok(write_file(perch / "info.json", record), where);
}

CASE(native_session_resume_skip_worker) {
    Home home = setup_home();
    const std::filesystem::path kivyard = home.path() / ".yzk" / "kivyard";
    expect_ok(make_directories(kivyard));
    // The two records share pid, mode and session; they differ in the id, where the second ends in
    // -w1, and in the state, listener against working. The case does not show which of these
    // differences makes kiv leave the worker out.
    make_perch(kivyard, "testbird",
               R"({"kiv_id":"testbird","pid":999999,"mode":"listen","started":"2026-01-01T00:00:00Z",)"
               R"("session_id":"test-session","state":"listener"})");
    make_perch(kivyard, "testbird-w1",
               R"({"kiv_id":"testbird-w1","pid":999999,"mode":"listen","started":"2026-01-01T00:00:00Z",)"
               R"("session_id":"test-session","state":"working"})");
    // An empty input is given here, not none, so kiv_in calls set_stdin, unlike in
    // native_session_resume_empty.
    CapturedOutput out = run_kiv(home, {"session-resume"}, std::string(), "failed to run kiv session-resume");
    const CheckedText text = stdout_of(out);
    // "testbird" is also the start of "testbird-w1", so the worker alone would satisfy this check.
    // Only together with the next one does it prove that the normal perch is listed.
    check_contains(text, Token("testbird"), Prefix("session-resume should include normal perch 'testbird', got: "));
    check_lacks(text, Token("testbird-w1"),
                Prefix("session-resume should NOT include worker perch 'testbird-w1', got: "));
}

// ---- Identity resolution ----------------------------------------------------

CASE(native_deliver_without_from_arg_resolution_error) {
    Home home = setup_home();
    // The target gets its perch first, so that the missing sender is the one thing left for
    // deliver to fail on.
    run_kiv(home, {"setup", "targetid"}, std::nullopt, "setup failed");
    CapturedOutput out =
        run_kiv(home, {"deliver", "targetid"}, "test message\n", "deliver without from failed", SessionId::removed);
    check_exit_code(out, 1, "deliver without from should exit 1 when resolution fails");
    const CheckedText err = stderr_of(out);
    check_contains(err, kResolutionError,
                   Prefix("deliver without from stderr should contain resolution error, got: "));
    check_contains(err, Token("kiv send"), Prefix("error should contain command hint, got: "));
    run_ignoring_result(kiv_in(home, {"stop", "targetid"}));
}

CASE(native_reply_without_my_id_resolution_error) {
    Home home = setup_home();
    // No perch is made for `sometarget`, yet the error wanted is the one about the caller's own id
    // and not one about the target.
    CapturedOutput out =
        run_kiv(home, {"reply", "sometarget"}, "reply body\n", "reply without my_id failed", SessionId::removed);
    check_exit_code(out, 1, "reply without my_id should exit 1 when resolution fails");
    check_contains(stderr_of(out), kResolutionError,
                   Prefix("reply without my_id should show resolution error, got: "));
}

CASE(native_send_without_from_resolution_error) {
    Home home = setup_home();
    CapturedOutput out = run_kiv(home, {"send", "sometarget"}, "send body\n", "send without from failed",
                                 SessionId::removed);
    check_exit_code(out, 1, "send without from should exit 1 when resolution fails");
    check_contains(stderr_of(out), kResolutionError,
                   Prefix("send without from should show resolution error, got: "));
}

CASE(native_reboot_without_id_resolution_error) {
    Home home = setup_home();
    CapturedOutput out = run_kiv(home, {"reboot"}, std::nullopt, "reboot without id failed", SessionId::removed);
    check_exit_code(out, 1, "reboot without id should exit 1 when resolution fails");
    check_contains(stderr_of(out), kResolutionError,
                   Prefix("reboot without id should show resolution error, got: "));
}

// ---- Live subcommands -------------------------------------------------------

CASE(native_live_commune_without_self_id_resolution_error) {
    Home home = setup_home();
    CapturedOutput out =
        run_kiv(home, {"live", "commune", "hello"}, "world", "commune without self_id failed", SessionId::removed);
    // The exit code is left unchecked; the case only rules out that the argument parser refuses
    // this form. "Usage:" and "usage:" are looked for separately, since either spelling would give
    // a refusal away.
    const CheckedText err = stderr_of(out);
    constexpr Prefix usage_error(
        "commune without self_id should not produce a usage error from the argument parser, got: ");
    check_lacks(err, Token("Usage:"), usage_error);
    check_lacks(err, Token("usage:"), usage_error);
}

CASE(native_live_commune_with_explicit_id) {
    Home home = setup_home();
    run_kiv(home, {"setup", "communer"}, std::nullopt, "setup failed");
    // The third word names a perch that was just set up, where the case above passes "hello" in
    // that place. With the session variable removed, that word is the only id kiv is given.
    CapturedOutput out = run_kiv(home, {"live", "commune", "communer"}, "my commune message",
                                 "commune with explicit id failed", SessionId::removed);
    check_lacks(stderr_of(out), Token("Usage:"),
                Prefix("commune with explicit id should not produce usage error, got: "));
    run_ignoring_result(kiv_in(home, {"stop", "communer"}));
}

CASE(native_live_psyche_download_without_self_id_resolution_error) {
    Home home = setup_home();
    CapturedOutput out =
        run_kiv(home, {"live", "psyche-download"}, std::nullopt, "psyche-download without self_id failed",
                SessionId::removed);
    check_exit_code(out, 1, "psyche-download without self_id should exit 1 when resolution fails");
    const CheckedText err = stderr_of(out);
    check_contains(err, kResolutionError,
                   Prefix("psyche-download without self_id should show resolution error, got: "));
    // Exit code 1 alone would not say who refused the command. This check rules out the argument
    // parser.
    check_lacks(err, Token("Usage:"),
                Prefix("psyche-download should not show a usage error from the argument parser, got: "));
}

CASE(native_live_signoff_with_true_as_first_arg) {
    Home home = setup_home();
    // "true" stands where an id might be expected. Wanting the resolution error means that kiv
    // must not take the word for an id.
    CapturedOutput out = run_kiv(home, {"live", "signoff", "true"}, std::nullopt, "signoff true failed",
                                 SessionId::removed);
    check_exit_code(out, 1, "signoff true should exit 1 when resolution fails");
    const CheckedText err = stderr_of(out);
    check_contains(err, kResolutionError, Prefix("signoff true should attempt resolution and show error, got: "));
    check_lacks(err, Token("Usage:"),
                Prefix("signoff true should not show a usage error from the argument parser, got: "));
}

// ---- The table --------------------------------------------------------------

// Column of the first character of a case's name: just past "CASE(".
constexpr unsigned kNameColumn = sizeof("CASE(");

// Start and end share the line that CASE recorded, and the end column lies one past the name. For
// native_setup, sizeof gives 13 with the closing null, so the columns are 6 and 6 + 13 - 1 = 18.
// The fields must stay in the order CaseDescriptor declares them, as designated initializers
// require.
#define ENTRY(case_name)                                                                       \
    CaseDescriptor {                                                                           \
        .name = #case_name, .body = &case_name, .ignore = false, .ignore_message = std::nullopt, \
        .expected_failure = {}, .kind = CaseKind::integration, .source_path = "native_kiv",    \
        .start_line = case_name##_line, .start_col = kNameColumn, .end_line = case_name##_line, \
        .end_col = kNameColumn + static_cast<unsigned>(sizeof(#case_name)) - 1                 \
    }

// The size follows from the entries, so a new case needs its CASE above and an ENTRY here at its
// sorted place. An underscore sorts before lowercase letters, which puts
// native_deliver_with_both_args_backward_compat ahead of
// native_deliver_without_from_arg_resolution_error.
constexpr std::array kCases = {
    ENTRY(deferred_send_does_not_wake_idle_poll),
    ENTRY(native_cleanup_session_empty),
    ENTRY(native_deliver),
    ENTRY(native_deliver_no_target),
    ENTRY(native_deliver_with_both_args_backward_compat),
    ENTRY(native_deliver_without_from_arg_resolution_error),
    ENTRY(native_list_empty),
    ENTRY(native_live_commune_with_explicit_id),
    ENTRY(native_live_commune_without_self_id_resolution_error),
    ENTRY(native_live_psyche_download_without_self_id_resolution_error),
    ENTRY(native_live_signoff_with_true_as_first_arg),
    ENTRY(native_poll_and_deliver),
    ENTRY(native_reboot_without_id_resolution_error),
    ENTRY(native_reply),
    ENTRY(native_reply_without_my_id_resolution_error),
    ENTRY(native_send_without_from_resolution_error),
    ENTRY(native_session_resume_empty),
    ENTRY(native_session_resume_skip_worker),
    ENTRY(native_setup),
    ENTRY(native_spool_fallback),
    ENTRY(native_stop_all),
    ENTRY(native_stop_nonexistent),
};

constexpr bool names_strictly_ascending() {
    // Compares each name with the one before it. The strict < also refuses a name entered twice,
    // and a table of one entry passes without any comparison.
    for (std::size_t i = 1; i < kCases.size(); ++i) {
        if (!(kCases[i - 1].name < kCases[i].name)) return false;
    }
    return true;
}
// Evaluated at compile time, so an entry in the wrong place stops the build before any case can
// run.
static_assert(names_strictly_ascending(), "the case table must list the cases in ascending byte order of names");

}  // namespace

// The span points at an array that lasts for the whole program, so callers may keep it and need
// not free anything.
std::span<const CaseDescriptor> case_table() { return kCases; }

}  // namespace nk
