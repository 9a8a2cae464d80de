// Working out the caller's own id when the command line leaves it out.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/kiv/kiv_process.h"

namespace kivtest {
namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& token) { return text.find(token) != std::string::npos; }

void record(const TempHome& home, const std::string& id, const std::string& session, const std::string& state,
            const std::string& started = "2026-01-01T00:00:00Z") {
    fs::create_directories(home.perch(id) / "inbox");
    write_text(home.perch(id) / "info.json", R"({"kiv_id":")" + id + R"(","pid":999999,"mode":"listen","started":")" +
                                                 started + R"(","session_id":")" + session + R"(","state":")" + state +
                                                 R"("})");
}

TEST(Identity, OwnIdComesFromTheSessionThenTheAgentRegistry) {
    struct Case {
        const char* name;
        std::string live_agents;  // LIVE_AGENT_IDS.json
        std::optional<std::string> session;
        std::string expected;  // the sender the message carries; empty: unresolvable
    };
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
        write_text(home.path() / ".claude" / "LIVE_AGENT_IDS.json", c.live_agents);
        record(home, "bysession", "s-1", "ready");
        record(home, "boss-w1", "s-2", "working", "2026-06-01T00:00:00Z");
        record(home, "boss", "s-2", "listener");
        run_kiv(home, {"setup", "target"});

        EnvChanges env;
        if (c.session) env["KIV_SESSION_ID"] = *c.session;
        Result sent = run_kiv(home, {"send", "target"}, input("hello\n").with_env(env));
        if (c.expected.empty()) {
            EXPECT_EQ(sent.exit_code, 1) << c.name;
            EXPECT_TRUE(contains(sent.err, "Could not determine your perch")) << c.name << ": " << sent.err;
            continue;
        }
        EXPECT_EQ(sent.exit_code, 0) << c.name << ": " << sent.err;
        Result poll = run_kiv(home, {"poll", "target", "--once"});
        EXPECT_EQ(poll.out, "hello\n__REPLY_TO__:" + c.expected + "\n") << c.name;
    }
}

TEST(Identity, ResolutionComesBeforeTheTargetIsLookedAt) {
    TempHome home;
    Result r = run_kiv(home, {"deliver", "nosuchid"}, input("x\n"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "Could not determine your perch")) << r.err;
    EXPECT_FALSE(contains(r.err, "NO_PERCH")) << r.err;
}

TEST(Identity, PathChangingIdFromTheRegistryIsRefused) {
    TempHome home;
    write_text(home.path() / ".claude" / "LIVE_AGENT_IDS.json", R"({"ids":[],"last_used":"../outside"})");
    Result r = run_kiv(home, {"reboot"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(contains(r.err, "refusing id '../outside'")) << r.err;
    EXPECT_FALSE(fs::exists(home.tool_home()));
}

TEST(Identity, RebootOfTheResolvedPerchRestartsItsRecord) {
    TempHome home;
    write_text(home.path() / ".claude" / "LIVE_AGENT_IDS.json", R"({"ids":["me"],"last_used":""})");
    Result r = run_kiv(home, {"reboot"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "REBOOTED:me")) << r.err;
    EXPECT_TRUE(fs::exists(home.perch("me") / "ready"));
    EXPECT_TRUE(contains(slurp(home.perch("me") / "info.json"), R"("state":"ready")"));
}

}  // namespace
}  // namespace kivtest
