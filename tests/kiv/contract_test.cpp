// The behaviour the acceptance suite relies on, command by command, run
// against the built kiv in temporary homes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/kiv/kiv_process.h"

namespace nk::test {
namespace {

namespace fs = std::filesystem;

// A perch laid out by hand, as the agent host may leave one.
void hand_made_perch(const TempHome& home, const std::string& id, const std::string& state) {
    // Creating the inbox also creates the perch directory above it, so this has to come before the
    // two files are written.
    fs::create_directories(home.perch(id) / "inbox");
    write_text(home.perch(id) / "ready", "");
    // The id and state are pasted into the JSON without escaping, so callers must pass values free
    // of quotes, backslashes and control characters. The session is fixed as "test-session", which
    // the session-resume test relies on being different from its own.
    write_text(home.perch(id) / "info.json",
               R"({"kiv_id":")" + id +
                   R"(","pid":999999,"mode":"listen","started":"2026-01-01T00:00:00Z","session_id":"test-session","state":")" +
                   state + R"("})");
}

// The pid and start time change from run to run, so the record is checked in three fragments
// around them. This still pins the order of the fields and their spacing. With no session given,
// session_id is present but empty.
TEST(Contract, SetupRegistersAPerchWithItsRecord) {
    TempHome home;
    ProcessResult r = run_kiv(home, {"setup", "testid"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.err, "READY:testid")) << r.err;
    EXPECT_TRUE(fs::is_regular_file(home.perch("testid") / "ready"));
    EXPECT_TRUE(fs::is_directory(home.perch("testid") / "inbox"));
    std::string record = slurp(home.perch("testid") / "info.json");
    EXPECT_EQ(record.rfind(R"({"kiv_id":"testid","pid":)", 0), 0u) << record;
    EXPECT_TRUE(contains(record, R"(,"mode":"listen","started":")")) << record;
    EXPECT_TRUE(contains(record, R"(,"session_id":"","state":"ready"})")) << record;
}

TEST(Contract, SetupRecordsTheSessionId) {
    TempHome home;
    run_kiv(home, {"setup", "sess"}, environment({{"KIV_SESSION_ID", "abc-123"}}));
    EXPECT_TRUE(contains(slurp(home.perch("sess") / "info.json"), R"("session_id":"abc-123")"));
}

// Setup may create the tool home itself but not its parent. Here "missing" does not exist, so the
// command must fail with 1 instead of building the whole path.
TEST(Contract, NothingIsCreatedAboveTheToolHome) {
    TempHome home;
    fs::path tool_home = home.path() / "missing" / "tool";
    ProcessResult r = run_kiv(home, {"setup", "x"}, environment({{"YZK_HOME", tool_home.string()}}));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "cannot create directory")) << r.err;
    EXPECT_FALSE(fs::exists(home.path() / "missing"));
}

TEST(Contract, StopReportsItsTokenWithoutTouchingAnEmptyHome) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"stop", "nosuchid"}, "STOPPED:nosuchid"},
        {{"stop", "--all"}, "STOPPED:all"},
    };
    // A new home for each row, because the last check needs one in which no earlier command has
    // created anything. Stopping an unknown id still counts as success.
    for (const auto& [args, token] : cases) {
        TempHome home;
        ProcessResult r = run_kiv(home, args);
        EXPECT_EQ(r.exit_code, 0) << token;
        EXPECT_TRUE(contains(r.err, token)) << r.err;
        EXPECT_FALSE(fs::exists(home.tool_home())) << token;
    }
}

TEST(Contract, StopKeepsQueuedMessages) {
    TempHome home;
    run_kiv(home, {"setup", "keeper"});
    run_kiv(home, {"send", "keeper", "someone", "--deferred"}, input("keep me\n"));
    // Both forms of stop run one after the other on the same home, and the message is counted
    // after the second, so it has to survive both.
    for (const char* which : {"keeper", "--all"}) {
        ProcessResult r = run_kiv(home, {"stop", which});
        EXPECT_EQ(r.exit_code, 0) << which;
    }
    EXPECT_EQ(file_count(home.perch("keeper") / "inbox"), 1u);
}

// The notice goes to stderr, so a script reading stdout sees an empty list and not a line that
// looks like a perch.
TEST(Contract, ListWithoutPerchesPrintsNothingOnStdout) {
    TempHome home;
    ProcessResult r = run_kiv(home, {"list"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(r.err, "No kivs.")) << r.err;
}

TEST(Contract, ListShowsEachPerchWithItsQueue) {
    TempHome home;
    run_kiv(home, {"setup", "alpha"});
    run_kiv(home, {"setup", "beta"});
    // No listener is running for beta, so the message stays in its inbox and shows up as the 1 in
    // its queue column. Naming alpha as the sender leaves alpha's own count at 0.
    run_kiv(home, {"deliver", "beta", "alpha"}, input("hi\n"));
    ProcessResult r = run_kiv(home, {"list"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "alpha\tready\tidle\t0 queued\nbeta\tready\tidle\t1 queued\n");
    EXPECT_FALSE(contains(r.err, "No kivs."));
}

// Spooling counts as sending: the command exits with 0 and prints SENT even though nobody is
// polling.
TEST(Contract, DeliverWithoutListenerSpoolsTheMessage) {
    TempHome home;
    run_kiv(home, {"setup", "recvr"});
    ProcessResult r = run_kiv(home, {"deliver", "recvr", "senderid"}, input("hello world\n"));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.err, "SENT:recvr")) << r.err;
    EXPECT_EQ(file_count(home.perch("recvr") / "inbox"), 1u);
}

// The refusal must come before any directory is made, so even the tool home is still absent
// afterwards.
TEST(Contract, DeliverToAMissingPerchFailsAndCreatesNothing) {
    TempHome home;
    ProcessResult r = run_kiv(home, {"deliver", "nosuchid", "fromid"}, input("msg\n"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "NO_PERCH:nosuchid")) << r.err;
    EXPECT_FALSE(fs::exists(home.tool_home()));
}

TEST(Contract, ReplyAnswersTheNewestMessageFromTheTarget) {
    TempHome home;
    run_kiv(home, {"setup", "replier"});
    run_kiv(home, {"setup", "target"});
    // A reply needs an earlier message from its target, so this delivery has to come first. The
    // arguments of reply are the target and then the caller's own id.
    run_kiv(home, {"deliver", "replier", "target"}, input("original message\n"));
    ProcessResult r = run_kiv(home, {"reply", "target", "replier"}, input("reply body\n"));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.err, "REPLIED:target")) << r.err;

    // The answer waits in the target's spool, from the replier.
    ProcessResult poll = run_kiv(home, {"poll", "target", "--once"});
    // Poll prints the body and then a line naming the sender, which shows that the reply was
    // stored under the replier's id.
    EXPECT_EQ(poll.out, "reply body\n__REPLY_TO__:replier\n");
}

TEST(Contract, ReplyWithNothingFromTheTargetSaysSo) {
    TempHome home;
    run_kiv(home, {"setup", "replier"});
    run_kiv(home, {"setup", "quiet"});
    // The replier's inbox is deliberately not empty: a message from someone else must not count.
    // The error names the replier, whose inbox was searched, and not the target.
    run_kiv(home, {"deliver", "replier", "someone-else"}, input("not from quiet\n"));
    ProcessResult r = run_kiv(home, {"reply", "quiet", "replier"}, input("answer\n"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "NO_MESSAGES:replier")) << r.err;
    EXPECT_EQ(file_count(home.perch("quiet") / "inbox"), 0u);
}

TEST(Contract, SessionCommandsSucceedWithoutAToolHome) {
    for (const char* command : {"session-resume", "cleanup-session"}) {
        TempHome home;
        ProcessResult r = run_kiv(home, {command});
        EXPECT_EQ(r.exit_code, 0) << command;
        EXPECT_EQ(r.out, "") << command;
        EXPECT_FALSE(fs::exists(home.tool_home())) << command;
    }
}

TEST(Contract, SessionResumeLeavesOutWorkerPerches) {
    TempHome home;
    // The two perches differ in both the "-w1" ending and the state, so the test fixes the result
    // for this pair without telling which difference decides it.
    hand_made_perch(home, "testbird", "listener");
    hand_made_perch(home, "testbird-w1", "working");
    // Whatever session the caller is in.
    ProcessResult r = run_kiv(home, {"session-resume"}, environment({{"KIV_SESSION_ID", "other-session"}}));
    EXPECT_EQ(r.exit_code, 0);
    // Both records carry "test-session" while the caller is in "other-session", so testbird is
    // listed although the sessions differ.
    EXPECT_EQ(r.out, "testbird\n");
}

TEST(Contract, CleanupForgetsDeadListenersButKeepsMessages) {
    TempHome home;
    hand_made_perch(home, "testbird", "listener");
    // Written after hand_made_perch, which creates the directory. The pid is the same 999999 as in
    // the record and stands for a listener that is gone.
    write_text(home.perch("testbird") / "listener.json", R"({"port":1,"secret":"00","pid":999999})");
    run_kiv(home, {"send", "testbird", "x", "--deferred"}, input("queued\n"));
    ProcessResult r = run_kiv(home, {"cleanup-session"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(fs::exists(home.perch("testbird") / "listener.json"));
    // The record said "listener" before the cleanup, so this shows the state was rewritten and not
    // merely left alone.
    EXPECT_TRUE(contains(slurp(home.perch("testbird") / "info.json"), R"("state":"ready")"));
    EXPECT_EQ(file_count(home.perch("testbird") / "inbox"), 1u);
}

// These command lines are well formed but name no caller, so they must exit with 1 and the
// resolution error, not with the usage text. That tells them apart from bad command lines, which
// exit with 2.
TEST(Contract, UnresolvableCallerGetsTheResolutionError) {
    struct Case {
        std::vector<std::string> args;
        std::string stdin_bytes;
        // Set for the deliver row alone, whose error must also mention "kiv send". A false value
        // checks nothing about that text.
        bool names_send;
    };
    const Case cases[] = {
        {{"reboot"}, "", false},
        {{"send", "sometarget"}, "send body\n", false},
        {{"reply", "sometarget"}, "reply body\n", false},
        {{"deliver", "targetid"}, "test message\n", true},
        {{"live", "psyche-download"}, "", false},
        {{"live", "signoff", "true"}, "", false},
    };
    for (const Case& c : cases) {
        TempHome home;
        // Gives the deliver row a real perch, so a missing target cannot be the cause of its
        // failure. The "sometarget" in the send and reply rows is not set up, and the caller error
        // must still be the one reported.
        run_kiv(home, {"setup", "targetid"});
        ProcessResult r = run_kiv(home, c.args, input(c.stdin_bytes));
        EXPECT_EQ(r.exit_code, 1) << c.args[0];
        EXPECT_TRUE(contains(r.err, "Could not determine your perch")) << r.err;
        EXPECT_FALSE(contains(r.err, "Usage:")) << r.err;
        if (c.names_send) {
            EXPECT_TRUE(contains(r.err, "kiv send")) << r.err;
        }
        // Nothing reached the target.
        EXPECT_EQ(file_count(home.perch("targetid") / "inbox"), 0u) << c.args[0];
    }
}

// The word after commune is read in two ways. "communer" is an existing perch, so it is the id and
// the text comes from stdin; "hello" is no perch, so it is text and the caller is still unknown.
TEST(Contract, LiveCommuneTakesAPerchNameAsTheIdAndOtherWordsAsText) {
    TempHome home;
    run_kiv(home, {"setup", "communer"});
    ProcessResult named = run_kiv(home, {"live", "commune", "communer"}, input("my commune message"));
    EXPECT_EQ(named.exit_code, 0);
    EXPECT_FALSE(contains(named.err, "Usage:")) << named.err;
    // The input had no final newline, so the one expected here was added when the note was stored.
    EXPECT_TRUE(contains(slurp(home.perch("communer") / "notes"), "my commune message\n"));
    // Reads the note back through the program, on stdout, with the id given because no caller can
    // be worked out here.
    ProcessResult download = run_kiv(home, {"live", "psyche-download", "communer"});
    EXPECT_EQ(download.exit_code, 0);
    EXPECT_TRUE(contains(download.out, "my commune message")) << download.out;

    ProcessResult bare = run_kiv(home, {"live", "commune", "hello"}, input("world"));
    EXPECT_EQ(bare.exit_code, 1);
    EXPECT_TRUE(contains(bare.err, "Could not determine your perch")) << bare.err;
    EXPECT_FALSE(contains(bare.err, "Usage:") || contains(bare.err, "usage:")) << bare.err;
}

TEST(Contract, LiveSignoffTrueEndsThePresenceButKeepsMessages) {
    TempHome home;
    run_kiv(home, {"setup", "leaver"});
    run_kiv(home, {"deliver", "leaver", "x"}, input("still here\n"));
    ProcessResult r = run_kiv(home, {"live", "signoff", "true", "leaver"});
    EXPECT_EQ(r.exit_code, 0);
    // Signing off removes the ready marker but leaves the perch directory with its inbox, so the
    // message delivered beforehand is still there.
    EXPECT_FALSE(fs::exists(home.perch("leaver") / "ready"));
    EXPECT_EQ(file_count(home.perch("leaver") / "inbox"), 1u);
}

TEST(Contract, AHomeAndIdsBeyondAsciiWorkThroughout) {
    // A home under a name with letters from beyond ASCII, and an id too.
    TempHome home("kiv-h\xc3\xb6me-\xe6\x97\xa5\xe6\x9c\xac");
    // The literal is split because a hex escape takes as many hex digits as follow: unsplit, the
    // "ce" of "cepteur" would become part of \xa9.
    const std::string id = "r\xc3\xa9" "cepteur";
    ProcessResult setup = run_kiv(home, {"setup", id});
    ASSERT_EQ(setup.exit_code, 0) << setup.err;
    EXPECT_TRUE(contains(setup.err, "READY:" + id)) << setup.err;
    EXPECT_TRUE(fs::is_regular_file(home.perch(id) / "ready"));

    // Handed over to a listener, spooled, and sent by the id the agent
    // host's registry (in that home) names.
    Listener poll(home, {"poll", id, "--once"});
    // Waiting here makes sure the listener is up before deliver runs; otherwise the message could
    // go to the spool and the direct handover would not be exercised.
    ASSERT_TRUE(poll.wait_ready()) << poll.err();
    ProcessResult sent = run_kiv(home, {"deliver", id, "s\xc3\xb8"}, input("\xc2\xa1hola!\n"));
    EXPECT_EQ(sent.exit_code, 0) << sent.err;
    EXPECT_EQ(poll.wait_exit(), 0);
    EXPECT_EQ(poll.out(), "\xc2\xa1hola!\n__REPLY_TO__:s\xc3\xb8\n");
    write_text(home.path() / ".claude" / "LIVE_AGENT_IDS.json", R"({"ids":[],"last_used":"s\u00f8"})");
    EXPECT_EQ(run_kiv(home, {"send", id, "--deferred"}, input("later\n")).exit_code, 0);
    // The count is 1 and not 2 because the first message went to the listener and left nothing in
    // the spool.
    EXPECT_EQ(run_kiv(home, {"list"}).out, id + "\tready\tidle\t1 queued\n");
    EXPECT_EQ(run_kiv(home, {"poll", id, "--once"}).out, "later\n__REPLY_TO__:s\xc3\xb8\n");
}

TEST(Contract, BadCommandLinesExit2WithTheUsageText) {
    const std::vector<std::string> cases[] = {
        {}, {"frobnicate"}, {"setup"}, {"deliver"}, {"poll", "p", "--later"}, {"live", "dance"},
    };
    for (const auto& args : cases) {
        TempHome home;
        ProcessResult r = run_kiv(home, args);
        // The first row has no arguments, so args[0] may be read only after the check for an empty
        // list.
        EXPECT_EQ(r.exit_code, 2) << (args.empty() ? "" : args[0]);
        EXPECT_TRUE(contains(r.err, "Usage: kiv")) << r.err;
        EXPECT_FALSE(fs::exists(home.tool_home()));
    }
}

// Each row has one bad id, in the first or a later position, and must exit with 2 and "refusing
// id". In the reply row the target "ok" does not exist either, yet the refusal of "../me" has to
// win. Every row needs at least two words, because the failure labels read args[1].
TEST(Contract, PathChangingIdsAreRefusedTouchingNothing) {
    const std::string long_id(300, 'x');
    const std::vector<std::string> cases[] = {
        {"setup", ""},
        {"setup", "."},
        {"setup", ".."},
        {"setup", "../escape"},
        {"setup", long_id},
        {"poll", "a/b", "--setup", "--once"},
        {"deliver", "..", "from"},
        {"reply", "ok", "../me"},
        {"reboot", "."},
        {"stop", "x/y"},
    };
    for (const auto& args : cases) {
        TempHome home;
        ProcessResult r = run_kiv(home, args, input("body\n"));
        EXPECT_EQ(r.exit_code, 2) << args[0] << " " << args[1];
        EXPECT_TRUE(contains(r.err, "refusing id")) << r.err;
        EXPECT_FALSE(fs::exists(home.tool_home())) << args[0] << " " << args[1];
        // Looks beside the temporary home as well, since an id such as "../escape" could create
        // something outside the directory checked above.
        EXPECT_FALSE(fs::exists(home.path().parent_path() / "escape"));
    }
}

}  // namespace
}  // namespace nk::test
