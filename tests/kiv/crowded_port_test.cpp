// Anyone who can reach the listener's loopback port can open connections
// without knowing its secret. Such connections are closed quickly, and
// make room for new ones, so they never keep a real sender out.
#include <gtest/gtest.h>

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
class SilentConnections {
public:
    // Opens `count` connections and waits (bounded) until each is set up.
    SilentConnections(int port, std::size_t count) : connected_(connect_many(port, count, sockets_)) {}

    std::size_t connected() const { return connected_; }

    // Waits (bounded) until the listener has closed `count` of them; false
    // when the guard passed first. The listener never writes to a silent
    // connection: one that turns readable has been closed.
    bool closed_by_listener(std::size_t count) const {
        std::vector<const TestSocket*> open;
        for (const TestSocket& socket : sockets_) open.push_back(&socket);
        std::size_t closed = 0;
        // Only a guard against a listener that stops closing them.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (closed < count) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            const std::vector<bool> ready = readable(open, left);
            std::vector<const TestSocket*> still_open;
            for (std::size_t i = 0; i < open.size(); ++i) {
                if (ready[i]) {
                    ++closed;
                } else {
                    still_open.push_back(open[i]);
                }
            }
            open = std::move(still_open);
        }
        return true;
    }

private:
    std::vector<TestSocket> sockets_;
    std::size_t connected_ = 0;
};

// The sender comes once the listener has taken in the whole crowd: it then
// serves as many silent connections as it serves at once and has closed the
// rest, so the sender finds every place taken by one. (Sent into a crowd
// still arriving, it could meet a full queue of connections where the
// system holds only 128, as on macOS, and its connection would be set up
// only when it tried again, after its own wait.) Silent connections are not
// closed for their silence meanwhile, so only the listener's making room
// closes them.
TEST(CrowdedPort, ARealSenderGetsThroughAThousandSilentConnections) {
    TempHome home;
    Listener poll(home, {"poll", "p", "--setup", "--once"}, environment({{"KIV_AUTH_TIMEOUT_MS", "600000"}}));
    ASSERT_TRUE(poll.wait_ready()) << poll.err();
    const std::size_t crowd_size = 1000;
    SilentConnections crowd(published(home, "p").port, crowd_size);
    ASSERT_EQ(crowd.connected(), crowd_size);
    ASSERT_TRUE(crowd.closed_by_listener(crowd_size - kiv::max_served_connections));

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
// (the test below shows that). The sender gets the whole wait of the crowd
// to finish its handshake: a crowd larger than the queue of connections
// the system holds for the listener (128 on macOS, and with a kiv that asks
// for SOMAXCONN of musl) is partly set up only when its peers try again,
// a second and more later, beyond the listener's usual limit of a second.
TEST(CrowdedPort, SilentConnectionsArrivingInTheMiddleOfAHandshakeDoNotPushItOut) {
    TempHome home;
    Listener poll(home, {"poll", "p", "--setup", "--once"}, environment({{"KIV_AUTH_TIMEOUT_MS", "600000"}}));
    ASSERT_TRUE(poll.wait_ready()) << poll.err();
    Published listener = published(home, "p");
    PeerConnection sender(listener.port);
    ASSERT_TRUE(sender.say_hello(listener.secret));
    // More than the listener serves at once: it must close some of them.
    SilentConnections crowd(listener.port, 300);
    ASSERT_EQ(crowd.connected(), 300u);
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
