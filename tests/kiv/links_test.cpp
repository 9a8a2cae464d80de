// Symbolic links planted inside the tool home: kiv refuses to go through
// them, says so, and writes nothing where they point.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/kiv/kiv_process.h"

namespace nk::test {
namespace {

namespace fs = std::filesystem;

// Everything under `dir`, as paths relative to it.
std::vector<std::string> tree(const fs::path& dir) {
    std::vector<std::string> names;
    // Links to directories are listed but not entered, the iterator's default. A missing `dir`
    // throws, so an empty result means the directory is there and holds nothing.
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        names.push_back(fs::relative(entry.path(), dir).string());
    }
    return names;
}

// Whether the test can make symbolic links here: Windows lets only a
// privileged user or one in Developer Mode make them, and Wine makes none.
bool links_can_be_made() {
    // Tries it for real in a directory of its own. The link is looked at afterwards too, so a call
    // that reports success without making a link does not count.
    TempDir dir("kiv-link-probe");
    std::error_code ec;
    fs::create_directory_symlink(dir.path(), dir.path() / "link", ec);
    return !ec && fs::is_symlink(dir.path() / "link", ec);
}

// Skips in SetUp(), which keeps the body of each test from running where no link can be planted.
class Links : public ::testing::Test {
protected:
    void SetUp() override {
        if (!links_can_be_made()) GTEST_SKIP() << "this system does not let the test make symbolic links";
    }
};

// Replaces `part` of the perch (a directory or file kiv made) with a link.
void replace_with_link(const TempHome& home, const std::string& id, const std::string& part, const fs::path& to) {
    // Removed first because create_symlink() throws when the name is taken. A part that does not
    // exist yet is no error, and `to` need not exist either: the link then dangles.
    fs::remove_all(home.perch(id) / part);
    fs::create_symlink(to, home.perch(id) / part);
}

// Each case plants one link in a fresh home and runs one command against it. Whatever the command,
// the outcome must be the same: exit code 1, the same message, and nothing in the directory the
// link leads to.
TEST_F(Links, ALinkWhereAPerchOrOneOfItsPartsShouldBeIsRefused) {
    struct Case {
        const char* name;
        // Plants the link; `outside` is a directory outside the tool home.
        std::function<void(const TempHome&, const fs::path& outside)> plant;
        std::vector<std::string> args;
    };
    // Makes the perch itself the link, inside a real kivyard directory. No `setup` runs before it,
    // as that would put a real directory at this name.
    const auto perch_link = [](const TempHome& home, const fs::path& outside) {
        fs::create_directories(home.tool_home() / "kivyard");
        fs::create_directory_symlink(outside, home.perch("p"));
    };
    // Returns a planter for one part of a perch. `setup` has to run first, so that everything but
    // the replaced part is as kiv made it. With target "" the link leads to the existing outside
    // directory; with a name such as "seq" it leads to outside/seq, which does not exist, so the
    // link dangles.
    const auto part_link = [](const char* part, const char* target) {
        return [part, target](const TempHome& home, const fs::path& outside) {
            run_kiv(home, {"setup", "p"});
            replace_with_link(home, "p", part, outside / target);
        };
    };
    const Case cases[] = {
        {"perch, deliver", perch_link, {"deliver", "p", "me"}},
        {"perch, send", perch_link, {"send", "p", "me"}},
        {"perch, setup", perch_link, {"setup", "p"}},
        {"perch, poll --setup", perch_link, {"poll", "p", "--setup", "--once"}},
        {"perch, live commune", perch_link, {"live", "commune", "p", "note"}},
        {"perch, stop", perch_link, {"stop", "p"}},
        {"kivyard, setup",
         [](const TempHome& home, const fs::path& outside) {
             // Here the link is one level higher: followed, perch p would be made as outside/p.
             fs::create_directories(home.tool_home());
             fs::create_directory_symlink(outside, home.tool_home() / "kivyard");
         },
         {"setup", "p"}},
        {"inbox, deliver", part_link("inbox", ""), {"deliver", "p", "me"}},
        {"inbox, send --deferred", part_link("inbox", ""), {"send", "p", "me", "--deferred"}},
        {"inbox, setup", part_link("inbox", ""), {"setup", "p"}},
        {"received, poll", part_link("received", ""), {"poll", "p", "--once"}},
        {"received, reply", part_link("received", ""), {"reply", "someone", "p"}},
        {"dangling ready, setup", part_link("ready", "ready"), {"setup", "p"}},
        {"dangling seq, deliver", part_link("seq", "seq"), {"deliver", "p", "me"}},
        {"dangling lock, poll", part_link("listener.lock", "lock"), {"poll", "p", "--once"}},
        {"dangling notes, live commune", part_link("notes", "notes"), {"live", "commune", "p", "note"}},
        {"record, setup", part_link("info.json", "info.json"), {"setup", "p"}},
    };
    for (const Case& c : cases) {
        TempHome home;
        // Lies in the temporary home but beside .yzk, so it is outside the tool home and still
        // removed with the rest.
        fs::path outside = home.path() / "outside";
        fs::create_directory(outside);
        c.plant(home, outside);
        ProcessResult r = run_kiv(home, c.args, input("message body\n"));
        EXPECT_EQ(r.exit_code, 1) << c.name << ": " << r.err;
        EXPECT_TRUE(contains(r.err, "is a symbolic link; kiv does not follow links inside its tool home"))
            << c.name << ": " << r.err;
        // Catches writes through dangling links too: opening outside/seq for writing by way of the
        // link would create it there.
        EXPECT_EQ(tree(outside), std::vector<std::string>{}) << c.name;
    }
}

TEST_F(Links, AListenerFileLinkedOutsideIsNotRead) {
    TempHome home;
    run_kiv(home, {"setup", "p"});
    fs::path outside = home.path() / "outside";
    fs::create_directory(outside);
    // Points a sender at a port of the planter's choice with a secret to send.
    write_text(outside / "listener.json", R"({"port":1,"secret":"00","pid":1})");
    // `setup` leaves no listener.json, so the name is free and nothing needs replacing.
    fs::create_symlink(outside / "listener.json", home.perch("p") / "listener.json");
    ProcessResult r = run_kiv(home, {"deliver", "p", "me"}, input("body\n"));
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "listener.json is a symbolic link")) << r.err;
    // An error and not a quiet fallback: a stale listener file sends the message to the spool, but
    // a linked one stops the delivery with nothing queued.
    EXPECT_EQ(file_count(home.perch("p") / "inbox"), 0u);
}

// The link appears only after the listener has started, so a check made once at the start would
// miss it. The listener has to look again when it stores the message.
TEST_F(Links, ALinkPlantedUnderARunningListenerGetsNothingWritten) {
    TempHome home;
    Listener poll(home, {"poll", "p", "--setup", "--once"});
    ASSERT_TRUE(poll.wait_ready()) << poll.err();
    fs::path outside = home.path() / "outside";
    fs::create_directory(outside);
    // Must follow wait_ready(): planted earlier, the link could be met while the perch is still
    // being set up.
    replace_with_link(home, "p", "received", outside);

    ProcessResult sent = run_kiv(home, {"deliver", "p", "me"}, input("still shown\n"));
    // The refused copy costs neither side its success: the sender and the listener both exit with
    // 0.
    EXPECT_EQ(sent.exit_code, 0) << sent.err;
    EXPECT_EQ(poll.wait_exit(), 0);
    // Printed and acknowledged; only the copy kept for `reply` is refused.
    EXPECT_EQ(poll.out(), "still shown\n__REPLY_TO__:me\n");
    EXPECT_TRUE(contains(poll.err(), "received is a symbolic link")) << poll.err();
    EXPECT_EQ(tree(outside), std::vector<std::string>{});
}

TEST_F(Links, ALinkedToolHomeIsTheUsersChoiceAndStillWorks) {
    TempHome home;
    fs::path real = home.path() / "elsewhere";
    fs::create_directory(real);
    // Planted before the first kiv run, so `setup` finds the tool home already a link and has to
    // build the perch through it.
    fs::create_directory_symlink(real, home.tool_home());
    ProcessResult r = run_kiv(home, {"setup", "p"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Checked by the real path, which shows that the files landed behind the link and did not
    // replace it.
    EXPECT_TRUE(fs::is_regular_file(real / "kivyard" / "p" / "ready"));
}

}  // namespace
}  // namespace nk::test
