// Anyone who can reach the listener's loopback port can open connections
// without knowing its secret. Such connections are closed quickly, and
// make room for new ones, so they never keep a real sender out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "kiv/limits.h"
#include "tests/kiv/kiv_process.h"
#include "tests/kiv/raw_peer.h"
#include "tests/kiv/test_net.h"

namespace nk::test {
namespace {

namespace fs = std::filesystem;

// Connections to 127.0.0.1:port that say nothing; closed when it goes.
//
// They arrive as fast as the listener takes them in, never faster: as many
// as it has free places at once, then each of the others once the listener
// has closed a connection to make room for the one before. A system queues
// only so many connections that a listener has not yet taken (128 on macOS,
// and with a kiv that asks for musl's SOMAXCONN); one that arrives at a full
// queue is set up only when its peer tries again, a second or more later,
// and may never reach the listener at all while its peer believes it
// connected. A crowd that respects the queue reaches the listener whole,
// wherever the kiv runs.
class SilentConnections {
public:
    // Opens `count` connections to a listener with `free_places` places
    // free, waiting (bounded) until each is set up and, beyond the free
    // places, each taken in by the listener before the next.
    SilentConnections(int port, std::size_t count, std::size_t free_places) {
        connected_ = connect_many(port, std::min(count, free_places), sockets_);
        for (std::size_t made = connected_; made < count; ++made) {
            if (connect_many(port, 1, sockets_) != 1) return;
            ++connected_;
            if (!closed_by_listener(connected_ - free_places)) return;
        }
    }

    std::size_t connected() const { return connected_; }
    std::size_t closed() const { return closed_count_; }

    // Waits (bounded) until the listener has closed `count` of them; false
    // when the guard passed first. The listener never writes to a silent
    // connection: one that turns readable has been closed.
    bool closed_by_listener(std::size_t count) {
        closed_.resize(sockets_.size(), false);
        // Only a guard against a listener that stops closing them.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (closed_count_ < count) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            std::vector<std::size_t> open;
            std::vector<const TestSocket*> watched;
            for (std::size_t i = 0; i < sockets_.size(); ++i) {
                if (!closed_[i]) {
                    open.push_back(i);
                    watched.push_back(&sockets_[i]);
                }
            }
            const std::vector<bool> ready = readable(watched, left);
            for (std::size_t i = 0; i < open.size(); ++i) {
                if (ready[i]) {
                    closed_[open[i]] = true;
                    ++closed_count_;
                }
            }
        }
        return true;
    }

private:
    std::vector<TestSocket> sockets_;
    std::vector<bool> closed_;
    std::size_t connected_ = 0;
    std::size_t closed_count_ = 0;
};

// The sender comes when the listener has taken in the whole crowd, serves
// as many silent connections as it serves at once and has closed the rest:
// it finds every place taken by one. Silent connections are not closed for
// their silence meanwhile, so only the listener's making room closes them.
TEST(CrowdedPort, ARealSenderGetsThroughAThousandSilentConnections) {
    TempHome home;
    Listener poll(home, {"poll", "p", "--setup", "--once"}, environment({{"KIV_AUTH_TIMEOUT_MS", "600000"}}));
    ASSERT_TRUE(poll.wait_ready()) << poll.err();
    const std::size_t crowd_size = 1000;
    SilentConnections crowd(published(home, "p").port, crowd_size, kiv::max_served_connections);
    ASSERT_EQ(crowd.connected(), crowd_size);
    ASSERT_EQ(crowd.closed(), crowd_size - kiv::max_served_connections);

    // With the spool made unusable, a deliver can only succeed by handing
    // its message over before its (short) wait for the acknowledgement ends.
    fs::remove_all(home.perch("p") / "inbox");
    write_text(home.perch("p") / "inbox", "");
    ProcessResult sent = run_kiv(home, {"deliver", "p", "real"}, input("REAL\n").with_env({{"KIV_ACK_TIMEOUT_MS", "2000"}}));
    EXPECT_EQ(sent.exit_code, 0) << sent.err;
    EXPECT_TRUE(contains(sent.err, "SENT:p")) << sent.err;
    EXPECT_EQ(poll.wait_exit(), 0);
    EXPECT_EQ(poll.out(), "REAL\n__REPLY_TO__:real\n");
}

// What this proves is the order in which the listener closes connections
// that have not shown the secret, not how long it waits for one to show it
// (the test below shows that). The sender gets the whole arrival of the
// crowd, which comes at the listener's pace, to finish its handshake.
TEST(CrowdedPort, SilentConnectionsArrivingInTheMiddleOfAHandshakeDoNotPushItOut) {
    TempHome home;
    Listener poll(home, {"poll", "p", "--setup", "--once"}, environment({{"KIV_AUTH_TIMEOUT_MS", "600000"}}));
    ASSERT_TRUE(poll.wait_ready()) << poll.err();
    Published listener = published(home, "p");
    PeerConnection sender(listener.port);
    ASSERT_TRUE(sender.say_hello(listener.secret));
    // More than the listener serves at once: it must close some of them
    // (one for each beyond its places, the sender holding one).
    const std::size_t crowd_size = 300;
    SilentConnections crowd(listener.port, crowd_size, kiv::max_served_connections - 1);
    ASSERT_EQ(crowd.connected(), crowd_size);
    sender.prove(listener.secret);
    sender.send(message_frame("patient", "MID-HANDSHAKE\n"));
    EXPECT_EQ(sender.read_frame(), "K");
    EXPECT_EQ(poll.wait_exit(), 0);
    EXPECT_EQ(poll.out(), "MID-HANDSHAKE\n__REPLY_TO__:patient\n");
}

TEST(CrowdedPort, AConnectionWithoutTheSecretIsClosedBeforeAnIdleAuthenticatedOne) {
    TempHome home;
    Listener poll(home, {"poll", "p", "--setup"}, environment({{"KIV_AUTH_TIMEOUT_MS", "100"}}));
    ASSERT_TRUE(poll.wait_ready()) << poll.err();
    Published listener = published(home, "p");

    // Proves the secret, then stays quiet: it may wait for its idle limit.
    PeerConnection authenticated(listener.port);
    ASSERT_TRUE(authenticated.handshake(listener.secret));

    // Connected later, closed first: half a handshake is none.
    EXPECT_EQ(raw_exchange(listener.port, "", false), "");
    EXPECT_EQ(raw_exchange(listener.port, frame("H" + std::string(32, '0')).substr(0, 10), false), "");
    {
        PeerConnection hello_only(listener.port);
        hello_only.send(frame("H" + std::string(32, '0')));
        EXPECT_TRUE(hello_only.read_frame());  // the listener's proof
        EXPECT_FALSE(hello_only.read_frame());  // then nothing: closed
    }

    EXPECT_FALSE(readable({&authenticated.socket()}, std::chrono::milliseconds(0))[0])
        << "the authenticated connection was closed";
    authenticated.send(message_frame("quiet", "STILL SERVED\n"));
    ASSERT_TRUE(poll.wait_for_output("STILL SERVED\n__REPLY_TO__:quiet\n")) << poll.out();
    run_kiv(home, {"stop", "p"});
    EXPECT_EQ(poll.wait_exit(), 0);
}

}  // namespace
}  // namespace nk::test
