// A sender that gives up waiting for the listener's acknowledgement spools
// its copy while its request may still be queued at the listener: the same
// message can reach the listener both ways, in either order. It is printed
// once.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kiv/ids.h"
#include "kiv/perch.h"
#include "kiv/spool.h"
#include "tests/kiv/kiv_process.h"
#include "tests/kiv/raw_peer.h"

namespace nk::test {
namespace {

namespace fs = std::filesystem;

std::size_t occurrences(const std::string& text, const std::string& token) {
    std::size_t count = 0;
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + 1)) ++count;
    return count;
}

// The spooled copy of a message, as its sender writes it.
void spool(const TempHome& home, const std::string& perch, const std::string& id, const std::string& body) {
    kiv::ToolHome tool_home(home.tool_home().string());
    kiv::enqueue(tool_home.perch(perch), kiv::Message{id, "sender", body, false, {}});
}

// The request of a sender that is still queued at the listener.
void hand_over(const TempHome& home, const std::string& perch, const std::string& id, const std::string& body) {
    Published listener = published(home, perch);
    std::string answer = authenticated_exchange(listener.port, listener.secret, message_frame("sender", body, id), true);
    EXPECT_EQ(answer, frame("K")) << "hand-over of " << body;
}

void wake(const TempHome& home, const std::string& perch) {
    Published listener = published(home, perch);
    EXPECT_EQ(authenticated_exchange(listener.port, listener.secret, frame("W"), true), frame("K"));
}

TEST(ExactlyOnce, BothCopiesOfAMessageInEitherOrderArePrintedOnce) {
    struct Case {
        const char* name;
        bool spooled_first;
        bool restart_between;  // the listener ends between the two copies
    };
    const Case cases[] = {
        {"handed over, then spooled and woken", false, false},
        {"spooled and woken, then handed over", true, false},
        {"handed over, listener restarted, then spooled", false, true},
    };
    for (const Case& c : cases) {
        TempHome home;
        const std::string id = kiv::new_message_id();
        const std::string body = "TWICE-SENT\n";
        std::string printed;
        {
            Listener poll(home, {"poll", "p", "--setup"});
            ASSERT_TRUE(poll.wait_ready()) << poll.err();
            if (c.spooled_first) {
                spool(home, "p", id, body);
                wake(home, "p");
                hand_over(home, "p", id, body);
            } else {
                hand_over(home, "p", id, body);
                if (!c.restart_between) {
                    spool(home, "p", id, body);
                    wake(home, "p");
                }
            }
            // A later message shows that everything before it was served.
            ASSERT_EQ(run_kiv(home, {"deliver", "p", "marker"}, input("MARKER\n")).exit_code, 0);
            ASSERT_TRUE(poll.wait_for_output("MARKER\n")) << c.name << ": " << poll.out();
            run_kiv(home, {"stop", "p"});
            EXPECT_EQ(poll.wait_exit(), 0) << c.name;
            printed = poll.out();
        }
        if (c.restart_between) {
            spool(home, "p", id, body);
            run_kiv(home, {"send", "p", "other"}, input("AFTER RESTART\n"));
            ProcessResult again = run_kiv(home, {"poll", "p", "--once"});
            EXPECT_EQ(again.exit_code, 0) << c.name;
            EXPECT_EQ(again.out, "AFTER RESTART\n__REPLY_TO__:other\n") << c.name;
        }
        EXPECT_EQ(occurrences(printed, body), 1u) << c.name << ": " << printed;
        EXPECT_EQ(file_count(home.perch("p") / "inbox"), 0u) << c.name;
        // One copy kept for reply per message: this one and the marker (and
        // the message after the restart).
        EXPECT_EQ(file_count(home.perch("p") / "received"), c.restart_between ? 3u : 2u) << c.name;
    }
}

TEST(ExactlyOnce, AListenerWhoseOutputIsReadLateStillPrintsOneCopy) {
    TempHome home;
    // Nobody reads the listener's output until the sender has given up.
    Listener poll(home, {"poll", "slow", "--setup"});
    ASSERT_TRUE(poll.wait_ready()) << poll.err();
    // More than a pipe holds: the listener blocks in the middle of printing.
    const std::string body = std::string(512 * 1024, 'x') + "\n";
    ProcessResult sent = run_kiv(home, {"deliver", "slow", "patient"},
                          input(body).with_env({{"KIV_ACK_TIMEOUT_MS", "1000"}}));
    ASSERT_EQ(sent.exit_code, 0) << sent.err;
    EXPECT_TRUE(contains(sent.err, "SENT:slow")) << sent.err;
    // The sender timed out, spooled its copy and could not wake the listener.
    ASSERT_EQ(file_count(home.perch("slow") / "inbox"), 1u);

    // Now read: the listener finishes printing, then serves the wake that
    // waited behind it, which finds the spooled copy.
    ASSERT_TRUE(poll.wait_for_output(body + "__REPLY_TO__:patient\n")) << poll.err();
    ASSERT_EQ(run_kiv(home, {"deliver", "slow", "marker"}, input("MARKER\n")).exit_code, 0);
    ASSERT_TRUE(poll.wait_for_output("MARKER\n__REPLY_TO__:marker\n")) << poll.err();
    run_kiv(home, {"stop", "slow"});
    EXPECT_EQ(poll.wait_exit(), 0);

    EXPECT_EQ(poll.out(), body + "__REPLY_TO__:patient\nMARKER\n__REPLY_TO__:marker\n");
    EXPECT_EQ(file_count(home.perch("slow") / "inbox"), 0u);
    EXPECT_EQ(file_count(home.perch("slow") / "received"), 2u);
}

}  // namespace
}  // namespace nk::test
