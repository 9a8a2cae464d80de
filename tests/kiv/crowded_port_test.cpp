// Anyone who can reach the listener's loopback port can open connections
// without knowing its secret. Such connections are closed quickly, and
// make room for new ones, so they never keep a real sender out.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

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

private:
    std::vector<TestSocket> sockets_;
    std::size_t connected_ = 0;
};

TEST(CrowdedPort, ARealSenderGetsThroughAThousandSilentConnections) {
    TempHome home;
    // The silent connections are kept for ten minutes: only a listener that
    // closes them to make room lets the sender in, never their time running
    // out.
    Listener poll(home, {"poll", "p", "--setup", "--once"}, environment({{"KIV_AUTH_TIMEOUT_MS", "600000"}}));
    ASSERT_TRUE(poll.wait_ready()) << poll.err();
    SilentConnections crowd(published(home, "p").port, 1000);
    ASSERT_EQ(crowd.connected(), 1000u);

    // With the spool made unusable, a deliver can only succeed by handing
    // its message over before its wait for the acknowledgement ends: half a
    // minute, which a listener making room for it does not come near
    // however slow the machine, and one that keeps it out reaches.
    fs::remove_all(home.perch("p") / "inbox");
    write_text(home.perch("p") / "inbox", "");
    ProcessResult sent =
        run_kiv(home, {"deliver", "p", "real"}, input("REAL\n").with_env({{"KIV_ACK_TIMEOUT_MS", "30000"}}));
    EXPECT_EQ(sent.exit_code, 0) << sent.err;
    EXPECT_TRUE(contains(sent.err, "SENT:p")) << sent.err;
    EXPECT_EQ(poll.wait_exit(), 0);
    EXPECT_EQ(poll.out(), "REAL\n__REPLY_TO__:real\n");
}

TEST(CrowdedPort, SilentConnectionsArrivingInTheMiddleOfAHandshakeDoNotPushItOut) {
    TempHome home;
    // No connection's time runs out while the crowd comes, however slowly:
    // only being pushed out could close the sender's.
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
