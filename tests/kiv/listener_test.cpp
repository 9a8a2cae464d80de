// poll and its listener: spool and TCP delivery, waking, stopping, and what
// the listener refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kiv/handshake.h"
#include "kiv/limits.h"
#include "kiv/system.h"
#include "tests/kiv/kiv_process.h"
#include "tests/kiv/outside_stop.h"
#include "tests/kiv/owner_only.h"
#include "tests/kiv/raw_peer.h"
#include "tests/kiv/test_net.h"

namespace nk::test {
namespace {

namespace fs = std::filesystem;

// Two fixed nonces of 32 hex digits, so that a proof made for one can be tried against the other.
const std::string kiv_nonce_a = "0123456789abcdef0123456789abcdef";
const std::string kiv_nonce_b = "fedcba9876543210fedcba9876543210";

// How many kiv programs the crowd tests below start at once. Wine, which
// runs the Windows build here, starts every program through its server and
// now and then fails one of dozens starting together (CreateProcess says
// "Internal error": the new process ended before it had started); eight at
// once still race each other and the listener on every path, without
// meeting that.
#ifdef _WIN32
constexpr int senders_at_once = 8;
#else
constexpr int senders_at_once = 30;
#endif

// The pid of a process that has exited and been reaped.
pid_t dead_pid() {
    // Runs `kiv help` to its end and keeps the number. Should the system hand that number to a new
    // process meanwhile, the stale port test still holds: it expects the same of a live pid with
    // nothing on its port.
    ProcessRequest request;
    request.argv = {reference_kiv(), "help"};
    request.out = Stream::null;
    request.err = Stream::null;
    Process process(request);
    // Waits without a limit, as the pid counts as dead only once the process has been reaped.
    process.finish(Process::Clock::time_point::max());
    return process.pid();
}

// With no listener running, `deliver` still succeeds by leaving the message in the inbox. The
// later poll prints it, empties the inbox and exits without leaving a listener.json behind.
TEST(Listener, SpooledMessageIsPrintedByALaterPoll) {
    TempHome home;
    run_kiv(home, {"setup", "spooltest"});
    ProcessResult sent = run_kiv(home, {"deliver", "spooltest", "sender2"}, input("spooled message\n"));
    ASSERT_EQ(sent.exit_code, 0);
    ProcessResult poll = run_kiv(home, {"poll", "spooltest", "--once"});
    EXPECT_EQ(poll.exit_code, 0);
    EXPECT_EQ(poll.out, "spooled message\n__REPLY_TO__:sender2\n");
    EXPECT_EQ(file_count(home.perch("spooltest") / "inbox"), 0u);
    EXPECT_FALSE(fs::exists(home.perch("spooltest") / "listener.json"));
}

TEST(Listener, PollWithoutSetupNeedsAPerch) {
    TempHome home;
    ProcessResult r = run_kiv(home, {"poll", "ghost", "--once"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "NO_PERCH:ghost")) << r.err;
    // Without --setup a mistyped id must not leave a new perch behind.
    EXPECT_FALSE(fs::exists(home.perch("ghost")));
}

TEST(Listener, DeliverHandsTheMessageOverToARunningListener) {
    TempHome home;
    Listener poll(home, {"poll", "p2ptest", "--setup", "--once"});
    // Needed before sending: until the listener is ready, the message would go to the spool and
    // the hand-over would not be tested.
    ASSERT_TRUE(poll.wait_ready()) << poll.err();

    ProcessResult sent = run_kiv(home, {"deliver", "p2ptest", "sender"}, input("hello via tcp"));
    EXPECT_EQ(sent.exit_code, 0);
    EXPECT_TRUE(contains(sent.err, "SENT:p2ptest")) << sent.err;
    EXPECT_EQ(poll.wait_exit(), 0);
    // A body without a line end gets one before the sender line.
    EXPECT_EQ(poll.out(), "hello via tcp\n__REPLY_TO__:sender\n");
    EXPECT_EQ(file_count(home.perch("p2ptest") / "inbox"), 0u);
    EXPECT_FALSE(fs::exists(home.perch("p2ptest") / "listener.json"));

    // Read, yet still something to reply to.
    ProcessResult reply = run_kiv(home, {"reply", "sender", "p2ptest"}, input("ok"));
    // The reply is expected to fail, but only because "sender" has no perch. That it does not fail
    // with NO_MESSAGES shows that the message handed over was kept for replying.
    EXPECT_TRUE(contains(reply.err, "NO_PERCH:sender")) << reply.err;
    EXPECT_FALSE(contains(reply.err, "NO_MESSAGES")) << reply.err;
}

TEST(Listener, ItsSecretAndTheMessagesAreTheOwnersAlone) {
    if (!access_is_kept_as_given()) {
        GTEST_SKIP() << "this system does not keep a file's access as it was given (Wine makes it up from its mode)";
    }
    TempHome home;
    Listener poll(home, {"poll", "private", "--setup"});
    ASSERT_TRUE(poll.wait_ready()) << poll.err();
    // Deferred, so the message stays in the inbox while the listener runs and its file can be
    // examined.
    run_kiv(home, {"send", "private", "s", "--deferred"}, input("queued\n"));
    std::vector<fs::path> kept = {home.perch("private") / "listener.json", home.perch("private") / "info.json"};
    for (const auto& entry : fs::directory_iterator(home.perch("private") / "inbox")) kept.push_back(entry.path());
    // listener.json, info.json and the one queued message. Without this check an empty inbox would
    // pass with the spool file untested.
    ASSERT_EQ(kept.size(), 3u);
    for (const fs::path& file : kept) EXPECT_TRUE(only_the_owner_may_open(file)) << path_text(file);
    run_kiv(home, {"stop", "private"});
    EXPECT_EQ(poll.wait_exit(), 0);
}

TEST(Listener, DeferredSendWaitsAndANormalSendDrainsBothInQueueOrder) {
    TempHome home;
    Listener poll(home, {"poll", "parent", "--setup"});
    ASSERT_TRUE(poll.wait_ready()) << poll.err();

    ASSERT_EQ(run_kiv(home, {"send", "parent", "notifier", "--deferred"}, input("DEFERRED_NOTICE\n")).exit_code, 0);
    // A send wakes synchronously: had the deferred one woken the listener,
    // its output would precede this hand-over, which is acknowledged only
    // after it has been printed.
    ASSERT_EQ(run_kiv(home, {"deliver", "parent", "marker"}, input("MARKER\n")).exit_code, 0);
    // out() holds only what the test has read so far, so the marker has to be read before the
    // absence of the notice means anything.
    ASSERT_TRUE(poll.wait_for_output("__REPLY_TO__:marker\n")) << poll.out();
    EXPECT_FALSE(contains(poll.out(), "DEFERRED_NOTICE")) << poll.out();

    // Queued behind the deferred notice, then wakes the listener, which prints the whole queue in
    // order: the notice first, then this message.
    ASSERT_EQ(run_kiv(home, {"send", "parent", "notifier"}, input("REAL_MESSAGE\n")).exit_code, 0);
    ASSERT_TRUE(poll.wait_for_output("REAL_MESSAGE\n__REPLY_TO__:notifier\n")) << poll.out();
    EXPECT_TRUE(contains(poll.out(), "DEFERRED_NOTICE\n__REPLY_TO__:notifier\nREAL_MESSAGE\n")) << poll.out();
    EXPECT_EQ(file_count(home.perch("parent") / "inbox"), 0u);

    EXPECT_EQ(run_kiv(home, {"stop", "parent"}).exit_code, 0);
    EXPECT_EQ(poll.wait_exit(), 0);
}

// --once counts wakes, not messages. The deferred send causes no wake and so does not end the
// listener; the second send causes one, and both messages are printed before the exit.
TEST(Listener, OnceExitsAfterTheWakeThatDrainedTheDeferredMessage) {
    TempHome home;
    Listener poll(home, {"poll", "parent", "--setup", "--once"});
    ASSERT_TRUE(poll.wait_ready()) << poll.err();
    run_kiv(home, {"send", "parent", "notifier", "--deferred"}, input("DEFERRED_NOTICE\n"));
    run_kiv(home, {"send", "parent", "notifier"}, input("REAL_MESSAGE\n"));
    EXPECT_EQ(poll.wait_exit(), 0);
    EXPECT_EQ(poll.out(), "DEFERRED_NOTICE\n__REPLY_TO__:notifier\nREAL_MESSAGE\n__REPLY_TO__:notifier\n");
}

TEST(Listener, AMessageQueuedWhileTheListenerIsBusyPrintingIsPrintedOnceItCan) {
    TempHome home;
    // Nobody reads the listener's output for a while.
    Listener poll(home, {"poll", "busy", "--setup"});
    ASSERT_TRUE(poll.wait_ready()) << poll.err();
    // More than a pipe holds: the listener blocks in the middle of printing.
    const std::string big = std::string(512 * 1024, 'x') + "\n";
    // The acknowledgement comes only after printing, which is blocked, so the short timeout keeps
    // the sender from waiting long. It still has to exit with 0, as its message is not lost.
    ProcessResult first = run_kiv(home, {"deliver", "busy", "a"}, input(big).with_env({{"KIV_ACK_TIMEOUT_MS", "500"}}));
    ASSERT_EQ(first.exit_code, 0) << first.err;
    // Queued; its wake cannot be answered now.
    ProcessResult queued =
        run_kiv(home, {"send", "busy", "b"}, input("QUEUED MEANWHILE\n").with_env({{"KIV_ACK_TIMEOUT_MS", "500"}}));
    ASSERT_EQ(queued.exit_code, 0) << queued.err;

    // Read now: nothing else wakes the listener, yet the queued one comes.
    ASSERT_TRUE(poll.wait_for_output("QUEUED MEANWHILE\n__REPLY_TO__:b\n")) << poll.err();
    // Only after the queued message has been seen, so the stop cannot be what made the listener
    // look at its inbox.
    run_kiv(home, {"stop", "busy"});
    EXPECT_EQ(poll.wait_exit(), 0);
    // Compared whole: the first message, whose sender stopped waiting for the acknowledgement,
    // must not be printed a second time.
    EXPECT_EQ(poll.out(), big + "__REPLY_TO__:a\nQUEUED MEANWHILE\n__REPLY_TO__:b\n");
    EXPECT_EQ(file_count(home.perch("busy") / "inbox"), 0u);
}

// Every message has a text of its own, so the listener's output can be counted afterwards: a
// missing text is a loss, a text seen twice a duplicate.
TEST(Listener, ManySendersAtOnceLoseAndDuplicateNothing) {
    TempHome home;
    Listener poll(home, {"poll", "crowd", "--setup"});
    ASSERT_TRUE(poll.wait_ready()) << poll.err();

    constexpr int threads = senders_at_once;
    // Nobody reads the output until the senders are done, so all of it has to fit in the pipe. 30
    // threads of 10 messages at up to 26 bytes, sender line included, make under 8 KB; much larger
    // counts would block the listener.
    constexpr int per_thread = 10;
    std::vector<std::thread> senders;
    // One slot for each thread, so the counts need no lock.
    std::vector<int> failures(threads, 0);
    for (int t = 0; t < threads; ++t) {
        // `t` is captured by value because the loop changes it while the threads run.
        senders.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                std::string body = "msg-" + std::to_string(t) + "-" + std::to_string(i) + "\n";
                // Mostly hand-overs, some wakes of the spool, some deferred.
                std::vector<std::string> args = {"deliver", "crowd", "s" + std::to_string(t)};
                // Of the ten messages of a thread, i = 3 and 8 are plain sends, 4 and 9 deferred
                // ones, and the other six hand-overs. With 30 threads that makes 180 hand-overs,
                // 60 sends and 60 deferred messages.
                if (i % 5 == 3) args = {"send", "crowd", "s" + std::to_string(t)};
                if (i % 5 == 4) args = {"send", "crowd", "s" + std::to_string(t), "--deferred"};
                if (run_kiv(home, args, input(body)).exit_code != 0) ++failures[t];
            }
        });
    }
    // All senders must be done before the closing message, or a deferred message queued after it
    // could be left in the inbox.
    for (std::thread& sender : senders) sender.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(failures[t], 0) << t;

    // One last wake drains any deferred message still queued.
    run_kiv(home, {"send", "crowd", "closer"}, input("LAST\n"));
    ASSERT_TRUE(poll.wait_for_output("LAST\n__REPLY_TO__:closer\n")) << poll.out();
    run_kiv(home, {"stop", "crowd"});
    EXPECT_EQ(poll.wait_exit(), 0);

    std::map<std::string, int> seen;
    std::string out = poll.out();
    // Cuts each text from "msg-" up to its line end, leaving out the sender lines. The step by one
    // moves the search past the match just counted.
    for (std::size_t at = 0; (at = out.find("msg-", at)) != std::string::npos; ++at) {
        ++seen[out.substr(at, out.find('\n', at) - at)];
    }
    // The number of different texts shows losses; the counts in the next line show duplicates.
    EXPECT_EQ(seen.size(), std::size_t{threads * per_thread});
    for (const auto& [body, count] : seen) EXPECT_EQ(count, 1) << body;
    EXPECT_EQ(file_count(home.perch("crowd") / "inbox"), 0u);
}

// The listener leaves after its first wake while other senders are still connecting. Each of them
// must then fall back to the spool, without a message that is both printed and queued or neither.
TEST(Listener, SendersRacingAOnceListenerEndUpPrintedOrSpooledExactlyOnce) {
    TempHome home;
    Listener poll(home, {"poll", "race", "--setup", "--once"});
    ASSERT_TRUE(poll.wait_ready()) << poll.err();
    constexpr int senders = std::min(24, senders_at_once);
    std::vector<std::thread> threads;
    // Starts at -1, so a sender that stored no exit code would not pass for a success.
    std::vector<int> codes(senders, -1);
    for (int i = 0; i < senders; ++i) {
        threads.emplace_back([&, i] {
            codes[i] = run_kiv(home, {"deliver", "race", "s"}, input("race-" + std::to_string(i) + "\n")).exit_code;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(poll.wait_exit(), 0);
    for (int code : codes) EXPECT_EQ(code, 0);

    // The listener took some, the others wait in the spool: all there, once.
    ProcessResult rest = run_kiv(home, {"poll", "race", "--once"});
    // The two outputs together must hold each message, whichever of the two polls printed it.
    std::string all = poll.out() + rest.out;
    for (int i = 0; i < senders; ++i) {
        // The line end belongs to the search text: without it "race-1" would also be found in
        // "race-12" and look like a duplicate.
        std::string body = "race-" + std::to_string(i) + "\n";
        std::size_t first = all.find(body);
        EXPECT_NE(first, std::string::npos) << body;
        EXPECT_EQ(all.find(body, first + 1), std::string::npos) << body;
    }
}

TEST(Listener, AMessageItCannotPrintIsNotAcknowledgedAndStaysQueued) {
    TempHome home;
    Listener poll(home, {"poll", "mute", "--setup"});
    ASSERT_TRUE(poll.wait_ready()) << poll.err();
    // After wait_ready(), so the listener is already published and the sender really tries to hand
    // its message over.
    poll.close_stdout();
    ProcessResult sent = run_kiv(home, {"deliver", "mute", "sender"}, input("must survive\n"));
    // The sender succeeds although the listener could not print: the message is still in the
    // spool, where the later poll finds it.
    EXPECT_EQ(sent.exit_code, 0);
    EXPECT_TRUE(contains(sent.err, "SENT:mute")) << sent.err;
    EXPECT_EQ(poll.wait_exit(), 1);
    EXPECT_TRUE(contains(poll.err(), "cannot write to standard output")) << poll.err();
    // Even a listener that ends with an error withdraws its port, so later senders do not try it.
    EXPECT_FALSE(fs::exists(home.perch("mute") / "listener.json"));

    ProcessResult later = run_kiv(home, {"poll", "mute", "--once"});
    EXPECT_EQ(later.out, "must survive\n__REPLY_TO__:sender\n");
}

TEST(Listener, ConnectionsWithoutTheSecretAreDroppedUnanswered) {
    TempHome home;
    Listener poll(home, {"poll", "guarded", "--setup", "--once"});
    ASSERT_TRUE(poll.wait_ready()) << poll.err();
    Published listener = published(home, "guarded");
    std::string wrong = listener.secret;
    // Changes one character and keeps the length, so only the value can give it away. The choice
    // between a and b makes sure it differs from the real one.
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    const std::string forged = message_frame("intruder", "FORGED\n");

    struct Attempt {
        const char* name;
        std::string secret;  // the handshake is made with this one; empty: no handshake
        std::string bytes;   // sent after the handshake, or alone
    };
    const Attempt attempts[] = {
        {"wrong secret", wrong, forged},
        {"the secret in the clear instead of a handshake", "", frame("A" + listener.secret) + forged},
        {"no handshake at all", "", forged},
        {"wake without handshake", "", frame("W")},
        {"stop without handshake", "", frame("S")},
        {"hello, then a request without a proof", "", frame("H" + std::string(32, '0')) + forged},
        {"proof of a prefix of the secret", listener.secret.substr(0, 10), forged},
    };
    // One listener takes all the attempts in turn, so each also shows that the one before did not
    // end it.
    for (const Attempt& a : attempts) {
        std::string answer = a.secret.empty() ? raw_exchange(listener.port, a.bytes, false)
                                              : authenticated_exchange(listener.port, a.secret, a.bytes, false);
        // K is the acknowledgement that a valid request gets. The answer is not required to be
        // empty, because a hello may be answered with the listener's proof before the request is
        // dropped.
        EXPECT_EQ(answer.find(frame("K")), std::string::npos) << a.name;
    }
    // Still listening, still serving the real thing.
    ProcessResult sent = run_kiv(home, {"deliver", "guarded", "friend"}, input("GENUINE\n"));
    EXPECT_EQ(sent.exit_code, 0);
    EXPECT_EQ(poll.wait_exit(), 0);
    EXPECT_EQ(poll.out(), "GENUINE\n__REPLY_TO__:friend\n");
}

// A sender can check that it talks to the real listener before it hands anything over. The proof
// must therefore fit the secret and the nonce of the hello, while the secret itself does not
// appear in the answer.
TEST(Listener, ItProvesTheSecretToAnyoneWhoSaysHelloButNeverShowsIt) {
    TempHome home;
    Listener poll(home, {"poll", "shy", "--setup"});
    ASSERT_TRUE(poll.wait_ready()) << poll.err();
    Published listener = published(home, "shy");
    std::string wrong = listener.secret;
    wrong[5] = wrong[5] == 'a' ? 'b' : 'a';
    for (const std::string& nonce : {kiv_nonce_a, kiv_nonce_b}) {
        // A new connection for each nonce. It is dropped after the hello without a proof from this
        // side, and the listener has to go on serving.
        PeerConnection peer(listener.port);
        peer.send(frame("H" + nonce));
        auto answer = peer.read_frame();
        // Stops here when there is no frame, as the lines below read the optional's value.
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->find(listener.secret), std::string::npos);
        EXPECT_TRUE(kiv::check_listener_proof(listener.secret, nonce, *answer)) << nonce;
        EXPECT_FALSE(kiv::check_listener_proof(wrong, nonce, *answer)) << nonce;
        // A proof holds for its own hello only.
        EXPECT_FALSE(kiv::check_listener_proof(listener.secret, nonce == kiv_nonce_a ? kiv_nonce_b : kiv_nonce_a, *answer));
    }
    run_kiv(home, {"stop", "shy"});
    EXPECT_EQ(poll.wait_exit(), 0);
}

// Every attempt makes the handshake with the right secret, so what is refused is the frame itself
// and not the peer.
TEST(Listener, MalformedFramesCloseOnlyThatConnection) {
    TempHome home;
    Listener poll(home, {"poll", "sturdy", "--setup", "--once"});
    ASSERT_TRUE(poll.wait_ready()) << poll.err();
    Published listener = published(home, "sturdy");

    // The length 4 is given because the text starts with a zero byte, at which a plain literal
    // would end. Read with the highest byte first it is 0x00200001, or 2097153.
    const std::string oversized_header("\x00\x20\x00\x01", 4);  // 2 MiB + 1
    // The last case claims a sender name of 0x00000100 = 256 bytes, but only the single x follows.
    // Trusting the claim would mean reading past the end of the frame.
    const std::pair<const char*, std::string> attempts[] = {
        {"oversized frame", oversized_header + std::string(64 * 1024, 'M')},
        {"empty frame", std::string(4, '\0')},
        {"unknown kind", frame("Z")},
        {"message shorter than its sender length",
         frame("M00000000000000000000000000000001" + std::string("\x00\x00\x01\x00x", 5))},
    };
    for (const auto& [name, bytes] : attempts) {
        // An empty answer means that the connection closed without an acknowledgement or any other
        // reply to the frame.
        EXPECT_EQ(authenticated_exchange(listener.port, listener.secret, bytes, false), "") << name;
    }
    // A complete but truncated frame from a peer that then stops writing
    // waits for the rest; the peer's end of input closes it.
    EXPECT_EQ(authenticated_exchange(listener.port, listener.secret, frame("M12345").substr(0, 6), true), "");

    // The listener runs with --once, so this delivery also shows that none of the bad frames was
    // taken as the wake that ends it.
    ProcessResult sent = run_kiv(home, {"deliver", "sturdy", "friend"}, input("after the noise\n"));
    EXPECT_EQ(sent.exit_code, 0);
    EXPECT_EQ(poll.wait_exit(), 0);
    EXPECT_EQ(poll.out(), "after the noise\n__REPLY_TO__:friend\n");
}

// The counterpart of the refusals above: the same kind of handmade frame, sent with the right
// secret, is printed and answered with K. Without it those tests could pass because their frames
// were badly built.
TEST(Listener, AuthenticatedRawFramesAreAcknowledged) {
    TempHome home;
    Listener poll(home, {"poll", "raw", "--setup", "--once"});
    ASSERT_TRUE(poll.wait_ready()) << poll.err();
    Published listener = published(home, "raw");
    std::string answer = authenticated_exchange(listener.port, listener.secret, message_frame("me", "RAW\n"), true);
    EXPECT_EQ(answer, frame("K"));
    EXPECT_EQ(poll.wait_exit(), 0);
    EXPECT_EQ(poll.out(), "RAW\n__REPLY_TO__:me\n");
}

TEST(Listener, StalePortFileFallsBackToTheSpool) {
    struct Case {
        const char* name;
        long long pid;
    };
    // A pid alone does not prove a listener. The second case uses the test's own process, alive
    // throughout but not listening on that port, so the sender has to notice that the connection
    // fails.
    const Case cases[] = {
        {"listener process gone", dead_pid()},
        {"pid alive but nothing on the port", kiv::process_id()},
    };
    for (const Case& c : cases) {
        TempHome home;
        run_kiv(home, {"setup", "stale"});
        // Written after `setup`, as a listener that ended without withdrawing its port would leave
        // it.
        write_text(home.perch("stale") / "listener.json",
                   R"({"port":)" + std::to_string(free_port()) + R"(,"secret":"00","pid":)" + std::to_string(c.pid) + "}");
        ProcessResult sent = run_kiv(home, {"deliver", "stale", "sender"}, input("kept\n"));
        EXPECT_EQ(sent.exit_code, 0) << c.name;
        EXPECT_TRUE(contains(sent.err, "SENT:stale")) << sent.err;
        // Exactly one file: the failed hand-over must neither lose the message nor queue it twice.
        EXPECT_EQ(file_count(home.perch("stale") / "inbox"), 1u) << c.name;

        // A new listener replaces the stale file and finds the message.
        ProcessResult poll = run_kiv(home, {"poll", "stale", "--once"});
        EXPECT_EQ(poll.exit_code, 0) << c.name;
        EXPECT_EQ(poll.out, "kept\n__REPLY_TO__:sender\n") << c.name;
    }
}

TEST(Listener, StopAndStopsFromOutsideEndItAndWithdrawThePort) {
    struct Case {
        const char* name;
        std::function<void(Listener&, const TempHome&)> end;  // empty: `kiv stop`
    };
    std::vector<Case> cases = {{"kiv stop", nullptr}};
    for (const OutsideStop& stop : outside_stops()) {
        // Captures `stop` by value, because the list it comes from is gone once this loop ends,
        // while the function runs in the next one.
        cases.push_back({stop.name, [stop](Listener& poll, const TempHome& home) { stop.send(poll, home, "ender"); }});
    }
    for (const Case& c : cases) {
        TempHome home;
        Listener poll(home, {"poll", "ender", "--setup"});
        ASSERT_TRUE(poll.wait_ready()) << poll.err();
        // Shows the listener as listening first, so that its absence later is a change made by the
        // stop.
        EXPECT_TRUE(contains(run_kiv(home, {"list"}).out, "ender\tlistener\tlistening\t0 queued")) << c.name;
        // A function made from nullptr is empty and tests false, which selects `kiv stop`.
        if (!c.end) {
            ProcessResult stop = run_kiv(home, {"stop", "ender"});
            EXPECT_EQ(stop.exit_code, 0);
            EXPECT_TRUE(contains(stop.err, "STOPPED:ender")) << stop.err;
            // Withdrawn before the stop was acknowledged.
            EXPECT_FALSE(fs::exists(home.perch("ender") / "listener.json"));
        } else {
            c.end(poll, home);
        }
        // A stop is an ordinary end whichever way it comes: exit code 0, nothing printed, no port
        // file, and the record back at "ready".
        EXPECT_EQ(poll.wait_exit(), 0) << c.name;
        EXPECT_EQ(poll.out(), "") << c.name;
        EXPECT_FALSE(fs::exists(home.perch("ender") / "listener.json")) << c.name;
        EXPECT_TRUE(contains(slurp(home.perch("ender") / "info.json"), R"("state":"ready")")) << c.name;

        // Later messages wait in the spool.
        run_kiv(home, {"deliver", "ender", "late"}, input("later\n"));
        EXPECT_EQ(file_count(home.perch("ender") / "inbox"), 1u) << c.name;
    }
}

// The listener is stuck writing to a full pipe when the stop arrives, so it has to react in the
// middle of a write and not only between messages.
TEST(Listener, AStopFromOutsideEndsItWhileNobodyReadsWhatItPrints) {
    for (const OutsideStop& stop : outside_stops()) {
        TempHome home;
        Listener poll(home, {"poll", "stuck", "--setup"});
        ASSERT_TRUE(poll.wait_ready()) << poll.err();
        // More than a pipe holds, and nobody reads: the listener cannot finish.
        const std::string big = std::string(512 * 1024, 'x') + "\n";
        // The sender gives up waiting for the acknowledgement after 300 ms. Its exit code of 0 is
        // right, as the message stays in the spool.
        ProcessResult sent =
            run_kiv(home, {"deliver", "stuck", "a"}, input(big).with_env({{"KIV_ACK_TIMEOUT_MS", "300"}}));
        ASSERT_EQ(sent.exit_code, 0) << sent.err;
        stop.send(poll, home, "stuck");
        // Only a guard: a listener stopped from outside ends at once.
        EXPECT_TRUE(ends_within(poll.pid(), std::chrono::seconds(10))) << stop.name;
        // Only now may the output be read: wait_exit() empties the pipe, which would free a stuck
        // listener and hide that the stop had no effect.
        EXPECT_EQ(poll.wait_exit(), 0) << stop.name;
        EXPECT_FALSE(fs::exists(home.perch("stuck") / "listener.json")) << stop.name;
        // Not printed whole: it waits in the spool for the next listener.
        ProcessResult next = run_kiv(home, {"poll", "stuck", "--once"});
        // The message is printed again from its start, not continued where the first listener
        // broke off.
        EXPECT_EQ(next.out, big + "__REPLY_TO__:a\n") << stop.name;
    }
}

TEST(Listener, AListenerKilledWithoutAWordIsKnownGoneByItsFreeLock) {
    TempHome home;
    {
        Listener poll(home, {"poll", "killed", "--setup"});
        ASSERT_TRUE(poll.wait_ready()) << poll.err();
        poll.kill();
        // Waits until the process is really gone, since its lock is released only then. The exit
        // code is not checked, as it only tells of the kill.
        poll.wait_exit();
    }
    // Its file stays; its lock went with it.
    ASSERT_TRUE(fs::exists(home.perch("killed") / "listener.json"));
    // The record still says "listener" and listener.json is still there, yet the perch is shown as
    // idle: the lock decides, not the files.
    EXPECT_EQ(run_kiv(home, {"list"}).out, "killed\tlistener\tidle\t0 queued\n");
    ProcessResult sent = run_kiv(home, {"deliver", "killed", "s"}, input("SPOOLED\n"));
    EXPECT_EQ(sent.exit_code, 0) << sent.err;
    EXPECT_EQ(file_count(home.perch("killed") / "inbox"), 1u);
    // Removes only the stale port file. The queued message stays and is printed by the poll at the
    // end.
    ProcessResult cleanup = run_kiv(home, {"cleanup-session"});
    EXPECT_TRUE(contains(cleanup.err, "removed 1 stale listener record")) << cleanup.err;
    EXPECT_FALSE(fs::exists(home.perch("killed") / "listener.json"));
    EXPECT_EQ(run_kiv(home, {"poll", "killed", "--once"}).out, "SPOOLED\n__REPLY_TO__:s\n");
}

TEST(Listener, StopAllEndsEveryListener) {
    TempHome home;
    Listener one(home, {"poll", "one", "--setup"});
    Listener two(home, {"poll", "two", "--setup"});
    ASSERT_TRUE(one.wait_ready()) << one.err();
    ASSERT_TRUE(two.wait_ready()) << two.err();
    // One command reports each listener by name and then the whole. The names are looked for
    // separately, so their order does not matter.
    ProcessResult stop = run_kiv(home, {"stop", "--all"});
    EXPECT_EQ(stop.exit_code, 0);
    EXPECT_TRUE(contains(stop.err, "STOPPED:one") && contains(stop.err, "STOPPED:two") &&
                contains(stop.err, "STOPPED:all"))
        << stop.err;
    EXPECT_EQ(one.wait_exit(), 0);
    EXPECT_EQ(two.wait_exit(), 0);
}

TEST(Listener, OnlyOneListenerPerPerch) {
    TempHome home;
    Listener first(home, {"poll", "solo", "--setup"});
    ASSERT_TRUE(first.wait_ready()) << first.err();
    // Read before the second poll, to tell later whether that one overwrote the file.
    Published before = published(home, "solo");
    ProcessResult second = run_kiv(home, {"poll", "solo", "--once"});
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_TRUE(contains(second.err, "already running")) << second.err;
    // The refused poll must leave listener.json alone. A new secret there would shut senders out
    // from the listener still running.
    EXPECT_EQ(published(home, "solo").secret, before.secret);
    run_kiv(home, {"stop", "solo"});
    EXPECT_EQ(first.wait_exit(), 0);
}

TEST(Listener, TheLargestMessageIsHandedOverWhole) {
    TempHome home;
    Listener poll(home, {"poll", "big", "--setup", "--once"});
    ASSERT_TRUE(poll.wait_ready()) << poll.err();
    // One byte less than the limit, as the line end added next brings the body to exactly
    // max_body_bytes.
    std::string body(kiv::max_body_bytes - 1, 'b');
    body += "\n";
    // The listener's output is read while the sender waits for its
    // acknowledgement, as a reader of a listener would.
    ProcessResult sent;
    std::thread sender([&] { sent = run_kiv(home, {"deliver", "big", "heavy"}, input(body)); });
    // Comes before join() because it is what reads the output. Joining first would leave the
    // listener blocked on a full pipe and the sender without its acknowledgement.
    EXPECT_EQ(poll.wait_exit(), 0);
    sender.join();
    // `sent` is written by the other thread, so it may be read only after join().
    EXPECT_EQ(sent.exit_code, 0) << sent.err;
    EXPECT_EQ(poll.out(), body + "__REPLY_TO__:heavy\n");
    EXPECT_EQ(file_count(home.perch("big") / "inbox"), 0u);
}

}  // namespace
}  // namespace nk::test
