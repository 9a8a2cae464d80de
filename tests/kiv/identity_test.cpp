// Working out the caller's own id when the command line leaves it out.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/kiv/kiv_process.h"

namespace nk::test {
namespace {

namespace fs = std::filesystem;

// Found first by the tests below, as they sit in the same unnamed namespace; it hides the equal
// function in kiv_process.h.
bool contains(const std::string& text, const std::string& token) { return text.find(token) != std::string::npos; }

// Writes a perch's record by hand, so a test can choose the session, state and start time that kiv
// would otherwise fill in. The values go into the JSON unescaped: an id or state with a quote or
// backslash would break the record.
void record(const TempHome& home, const std::string& id, const std::string& session, const std::string& state,
            const std::string& started = "2026-01-01T00:00:00Z") {
    fs::create_directories(home.perch(id) / "inbox");
    write_text(home.perch(id) / "info.json", R"({"kiv_id":")" + id + R"(","pid":999999,"mode":"listen","started":")" +
                                                 started + R"(","session_id":")" + session + R"(","state":")" + state +
                                                 R"("})");
}

// Each case runs `send target` without a sender and reads the id kiv chose from the __REPLY_TO__
// line of the delivered message.
TEST(Identity, OwnIdComesFromTheSessionThenTheAgentRegistry) {
    struct Case {
        const char* name;
        std::string live_agents;  // LIVE_AGENT_IDS.json
        std::optional<std::string> session;
        std::string expected;  // the sender the message carries; empty: unresolvable
    };
    // The order under test is session, then last_used, then a single listed id. With session
    // "nope" no record matches, so last_used "last" is taken although two ids are listed. With ids
    // a and b and no last_used there is nothing to choose by, and kiv gives up.
    const Case cases[] = {
        {"session names a perch", R"({"ids":["listed"],"last_used":"last"})", "s-1", "bysession"},
        {"normal perch wins over a worker of the same session", R"({"ids":[],"last_used":""})", "s-2", "boss"},
        {"unknown session falls back to last_used", R"({"ids":["a","b"],"last_used":"last"})", "nope", "last"},
        {"last_used", R"({"ids":["a","b"],"last_used":"last"})", std::nullopt, "last"},
        {"the only listed id", R"({"ids":["only"],"last_used":""})", std::nullopt, "only"},
        {"several ids, none last used", R"({"ids":["a","b"],"last_used":""})", std::nullopt, ""},
        {"no ids", R"({"ids":[],"last_used":""})", std::nullopt, ""},
        {"registry not JSON", "{ids:", std::nullopt, ""},
        {"empty session counts as unset", R"({"ids":["only"],"last_used":""})", "", "only"},
    };
    for (const Case& c : cases) {
        TempHome home;
        // Replaces the registry without ids that TempHome wrote.
        write_text(home.path() / ".claude" / "LIVE_AGENT_IDS.json", c.live_agents);
        record(home, "bysession", "s-1", "ready");
        // Shares session s-2 with "boss" but started five months later, so picking the newest
        // record of a session would give the wrong id.
        record(home, "boss-w1", "s-2", "working", "2026-06-01T00:00:00Z");
        record(home, "boss", "s-2", "listener");
        // Runs without KIV_SESSION_ID, so the target's own record cannot match the session of the
        // case.
        run_kiv(home, {"setup", "target"});

        EnvChanges env;
        // Unset and empty differ here: without an entry the variable stays removed, while the last
        // case really passes an empty KIV_SESSION_ID.
        if (c.session) env["KIV_SESSION_ID"] = *c.session;
        ProcessResult sent = run_kiv(home, {"send", "target"}, input("hello\n").with_env(env));
        if (c.expected.empty()) {
            EXPECT_EQ(sent.exit_code, 1) << c.name;
            EXPECT_TRUE(contains(sent.err, "Could not determine your perch")) << c.name << ": " << sent.err;
            continue;
        }
        EXPECT_EQ(sent.exit_code, 0) << c.name << ": " << sent.err;
        // The resolved id need not have a perch: "last" and "only" have none, yet the output is
        // expected to end in __REPLY_TO__:last or __REPLY_TO__:only.
        ProcessResult poll = run_kiv(home, {"poll", "target", "--once"});
        EXPECT_EQ(poll.out, "hello\n__REPLY_TO__:" + c.expected + "\n") << c.name;
    }
}

// Both things are missing here, a sender to resolve and the target's perch. The error names the
// first and not the second, which fixes the order of the two checks.
TEST(Identity, ResolutionComesBeforeTheTargetIsLookedAt) {
    TempHome home;
    ProcessResult r = run_kiv(home, {"deliver", "nosuchid"}, input("x\n"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "Could not determine your perch")) << r.err;
    EXPECT_FALSE(contains(r.err, "NO_PERCH")) << r.err;
}

// Joined to the kivyard directory, "../outside" would name .yzk/outside, beside the perches
// instead of among them. The exit code is 2, a refused id, and not the 1 of an id that cannot be
// determined.
TEST(Identity, PathChangingIdFromTheRegistryIsRefused) {
    TempHome home;
    write_text(home.path() / ".claude" / "LIVE_AGENT_IDS.json", R"({"ids":[],"last_used":"../outside"})");
    ProcessResult r = run_kiv(home, {"reboot"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(contains(r.err, "refusing id '../outside'")) << r.err;
    // Nothing ran before `reboot` in this home, so a tool home found here could only be its work.
    EXPECT_FALSE(fs::exists(home.tool_home()));
}

// An id holding a control character could forge a line of kiv's output
// ("READY:..." on a line of its own, an escape sequence, a carriage return
// over a line): refused wherever it comes from, before anything is made.
TEST(Identity, IdsWithControlCharactersAreRefusedBeforeAnythingIsTouched) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string live_agents;  // LIVE_AGENT_IDS.json; empty: the home's default
        std::optional<std::string> session;
    };
    const Case cases[] = {
        {"setup, line end", {"setup", "nl\nREADY:forged"}, "", std::nullopt},
        {"setup, carriage return", {"setup", "cr\rREADY:x"}, "", std::nullopt},
        {"poll, escape", {"poll", "esc\x1b[2J", "--setup", "--once"}, "", std::nullopt},
        {"deliver target, tab", {"deliver", "t\tx", "me"}, "", std::nullopt},
        {"deliver sender, DEL", {"deliver", "target", "me\x7f"}, "", std::nullopt},
        {"reboot, bell", {"reboot", "b\x07"}, "", std::nullopt},
        {"signoff, line end", {"live", "signoff", "true", "a\nb"}, "", std::nullopt},
        {"last_used of the registry", {"reboot"}, R"({"ids":[],"last_used":"me\nREADY:forged"})", std::nullopt},
        {"only id of the registry", {"send", "target"}, R"({"ids":["me\u001b[31m"],"last_used":""})", std::nullopt},
        {"session id for setup", {"setup", "fine"}, "", "s\nREADY:forged"},
        {"session id for poll", {"poll", "fine", "--setup", "--once"}, "", "s\x1b[31m"},
        {"session id for resolution", {"reboot"}, "", "s\r"},
    };
    for (const Case& c : cases) {
        TempHome home;
        // Cases without a registry of their own keep the one without ids from TempHome.
        if (!c.live_agents.empty()) write_text(home.path() / ".claude" / "LIVE_AGENT_IDS.json", c.live_agents);
        EnvChanges env;
        if (c.session) env["KIV_SESSION_ID"] = *c.session;
        ProcessResult r = run_kiv(home, c.args, input("body\n").with_env(env));
        EXPECT_EQ(r.exit_code, 2) << c.name << ": " << r.err;
        EXPECT_TRUE(contains(r.err, "must not contain control characters")) << c.name << ": " << r.err;
        // The refusal shows the id with escapes; no byte of it forges output.
        EXPECT_EQ(r.err.find_first_of("\r\t\x1b\x07\x7f"), std::string::npos) << c.name;
        // The one line end is that of the message itself. Printed raw, "nl\nREADY:forged" would
        // make it two.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
        EXPECT_FALSE(contains(r.err, "\nREADY:")) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        // No case sets anything up first, not even the target of `send`, so the refusal has to
        // come before the tool home is made.
        EXPECT_FALSE(fs::exists(home.tool_home())) << c.name;
    }
}

// kiv refuses to make such perches itself, so they are made directly on disk, next to one real
// perch.
TEST(Identity, ListAndResumeLeaveOutDirectoriesNamedWithControlCharacters) {
    TempHome home;
    run_kiv(home, {"setup", "real"});
    std::error_code ec;
    fs::create_directories(home.perch("real\nforged") / "inbox", ec);
    // Tried only if the first directory could be made, so that `ec` still holds the first failure
    // when the skip below reports it.
    if (!ec) fs::create_directories(home.perch("esc\x1b[31m") / "inbox", ec);
    if (ec) GTEST_SKIP() << "this system's file names cannot hold control characters: " << ec.message();
    ProcessResult list = run_kiv(home, {"list"});
    EXPECT_EQ(list.exit_code, 0) << list.err;
    // rfind with position 0 tests for a prefix: the first line must begin with the id and a tab.
    EXPECT_EQ(list.out.rfind("real\t", 0), 0u) << list.out;
    // One line for three directories. It also catches a name printed raw, whose line end would add
    // a line.
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 1) << list.out;
    ProcessResult resume = run_kiv(home, {"session-resume"});
    EXPECT_EQ(resume.exit_code, 0) << resume.err;
    EXPECT_EQ(resume.out, "real\n");
}

// The registry lists "me" but no perch of that name exists yet, so the ready file and the record
// checked below are made by `reboot` itself.
TEST(Identity, RebootOfTheResolvedPerchRestartsItsRecord) {
    TempHome home;
    write_text(home.path() / ".claude" / "LIVE_AGENT_IDS.json", R"({"ids":["me"],"last_used":""})");
    ProcessResult r = run_kiv(home, {"reboot"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "REBOOTED:me")) << r.err;
    EXPECT_TRUE(fs::exists(home.perch("me") / "ready"));
    EXPECT_TRUE(contains(slurp(home.perch("me") / "info.json"), R"("state":"ready")"));
}

}  // namespace
}  // namespace nk::test
