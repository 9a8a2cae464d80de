// kiv tried as a hostile local user would: a stranger on a stale listener
// port, messages of any size, a flood of unauthenticated frames, ids that
// reorder or hide what a terminal shows, temporary files of a sender that
// died. Each table row is one way in. (What only POSIX has, FIFOs where
// files should be and a limit on memory, is in hostile_posix_test.cpp.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kiv/ids.h"
#include "kiv/limits.h"
#include "kiv/message_file.h"
#include "kiv/system.h"
#include "tests/kiv/kiv_process.h"
#include "tests/kiv/lock_holder.h"
#include "tests/kiv/raw_peer.h"
#include "tests/kiv/test_net.h"

namespace nk::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whoever took a listener's port: accepts every connection, answers its
// first bytes with `answer`, and keeps what it was sent.
class Stranger {
public:
    // The thread starts in the constructor's body, when all members are initialised, including
    // those declared after the socket that serve() uses.
    explicit Stranger(std::string answer) : answer_(std::move(answer)), listening_(listen_loopback(port_)) {
        thread_ = std::thread([this] { serve(); });
    }
    // serve() looks at stop_ at least about every 20 ms, so the join is short. It must happen
    // before the members go, since the thread uses them, and destroying a thread that is still
    // joinable ends the program.
    ~Stranger() {
        stop_ = true;
        thread_.join();
    }
    // The running thread holds a pointer to this object, so a copy could not take it over.
    Stranger(const Stranger&) = delete;
    Stranger& operator=(const Stranger&) = delete;

    int port() const { return port_; }
    int connections() const { return connections_; }
    // Returns a copy made under the lock, because the thread may be appending at the same moment.
    std::string received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    // One thread serves everything. In each round, place 0 of the watched sockets is the listening
    // one and place i is clients_[i - 1]; answered runs parallel to clients_.
    void serve() {
        std::vector<bool> answered;
        while (!stop_) {
            // Built anew each round: adding a client may move the vector's elements, which would
            // leave pointers from an earlier round dangling.
            std::vector<const TestSocket*> sockets{&listening_};
            for (const TestSocket& client : clients_) sockets.push_back(&client);
            std::vector<bool> ready = readable(sockets, std::chrono::milliseconds(20));
            if (ready[0]) {
                if (TestSocket client = accept_from(listening_)) {
                    clients_.push_back(std::move(client));
                    answered.push_back(false);
                    ++connections_;
                }
            }
            // Runs over ready, not clients_: a client accepted just above was not watched in this
            // round, has no entry in ready, and waits for the next one.
            for (std::size_t i = 1; i < ready.size(); ++i) {
                if (!ready[i]) continue;
                char buf[4096];
                long long n = receive_waiting(clients_[i - 1], buf, sizeof buf);
                // There is nothing to record, as when the peer has closed. The client keeps its
                // place, so that the indexes of clients_ and answered still match.
                if (n <= 0) continue;
                {
                    // The lock covers only the append and is released before the answer is sent,
                    // so received() never waits for the network.
                    std::lock_guard<std::mutex> lock(mutex_);
                    received_.append(buf, static_cast<std::size_t>(n));
                }
                // The answer goes out once per connection, on its first bytes. Whatever comes
                // later is only recorded.
                if (!answered[i - 1]) {
                    answered[i - 1] = true;
                    (void)send_some(clients_[i - 1], answer_);
                }
            }
        }
    }

    std::string answer_;
    // Must stay declared before listening_: members are initialised in the order of declaration,
    // and this 0 would otherwise overwrite the port that listen_loopback stores here.
    int port_ = 0;
    TestSocket listening_;
    std::vector<TestSocket> clients_;
    std::atomic<int> connections_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string received_;
    std::thread thread_;
};

const std::string secret(64, '7');

// Writes the file by which senders find a listener, for example
// {"port":5000,"secret":"777...","pid":42}. The pid is that of this test, a live process, so a
// sender cannot tell from the pid that the file is stale.
void publish(const TempHome& home, const std::string& id, int port) {
    write_text(home.perch(id) / "listener.json", R"({"port":)" + std::to_string(port) + R"(,"secret":")" + secret +
                                                     R"(","pid":)" + std::to_string(kiv::process_id()) + "}");
}

TEST(Hostile, AStrangerOnTheListenersPortIsSentNothing) {
    struct Case {
        const char* name;
        // With the lock free, the sender must not connect at all, whatever the file says. With it
        // held, the sender does connect, and has to notice that the other side cannot prove
        // itself.
        bool lock_held;      // as if a listener still ran
        std::string answer;  // what the stranger answers
    };
    const std::string nonce(32, '1');
    const Case cases[] = {
        // The listener was killed; its pid (here: ours) is alive again.
        {"stale listener file, pid reused, port taken", false, frame("K")},
        {"listener running, a stranger answers an acknowledgement", true, frame("K")},
        {"listener running, a stranger answers a proof made without the secret", true,
         frame("P" + nonce + std::string(64, '0'))},
    };
    for (const Case& c : cases) {
        TempHome home;
        run_kiv(home, {"setup", "p"});
        Stranger stranger(c.answer);
        publish(home, "p", stranger.port());
        // Only some rows hold the lock, hence the optional. Declared after the home, it is
        // released before the home goes at the end of each round.
        std::optional<LockHolder> lock;
        if (c.lock_held) {
            lock.emplace(home.perch("p") / "listener.lock");
            ASSERT_TRUE(lock->held()) << c.name;
        }

        ProcessResult sent = run_kiv(home, {"deliver", "p", "me"}, input("THE BODY\n"));
        EXPECT_EQ(sent.exit_code, 0) << c.name << ": " << sent.err;
        EXPECT_TRUE(contains(sent.err, "SENT:p")) << c.name << ": " << sent.err;
        // The message is not lost when the hand-over is impossible: it waits in the inbox for a
        // real listener, which is why deliver still reports SENT and exits with 0.
        EXPECT_EQ(file_count(home.perch("p") / "inbox"), 1u) << c.name;
        std::string got = stranger.received();
        EXPECT_FALSE(contains(got, "THE BODY")) << c.name;
        EXPECT_FALSE(contains(got, secret)) << c.name;
        if (c.lock_held) {
            EXPECT_TRUE(contains(sent.err, "cannot prove that it is its listener")) << c.name << ": " << sent.err;
        } else {
            EXPECT_EQ(stranger.connections(), 0) << c.name;
        }
    }
}

TEST(Hostile, AMessageOrNoteLargerThanOneMebibyteIsRefusedAtTheSender) {
    // One byte over the limit: 1048577. The end of this test sends exactly 1048576 bytes, so the
    // two together fix the boundary.
    const std::string too_large(kiv::max_body_bytes + 1, 'x');
    const std::vector<std::string> cases[] = {
        {"deliver", "p", "me"},
        {"send", "p", "me"},
        {"send", "p", "me", "--deferred"},
        {"reply", "p", "me"},
        {"live", "commune", "p"},
    };
    for (const auto& args : cases) {
        TempHome home;
        run_kiv(home, {"setup", "p"});
        run_kiv(home, {"setup", "me"});
        // Gives the reply row a message from p to answer. Without one, reply could fail for that
        // reason and never get as far as the size.
        run_kiv(home, {"send", "me", "p"}, input("something to reply to\n"));
        ProcessResult r = run_kiv(home, args, input(too_large));
        EXPECT_EQ(r.exit_code, 1) << args[0] << ": " << r.err;
        EXPECT_TRUE(contains(r.err, "larger than 1048576 bytes (1 MiB)")) << args[0] << ": " << r.err;
        EXPECT_FALSE(contains(r.err, "SENT:") || contains(r.err, "REPLIED:")) << args[0] << ": " << r.err;
        // The message sent above went to me, not to p, so anything found here would be part of the
        // refused text.
        EXPECT_EQ(file_count(home.perch("p") / "inbox"), 0u) << args[0];
        EXPECT_FALSE(fs::exists(home.perch("p") / "notes")) << args[0];
    }
    // The largest message there may be still goes.
    TempHome home;
    run_kiv(home, {"setup", "p"});
    EXPECT_EQ(run_kiv(home, {"send", "p", "me"}, input(std::string(kiv::max_body_bytes, 'x'))).exit_code, 0);
}

TEST(Hostile, AnOversizedSpoolFileIsSetAsideAndWhatQueuesBehindItIsPrinted) {
    TempHome home;
    run_kiv(home, {"setup", "p"});
    // Written straight into the inbox, because kiv's own commands refuse a body of this size.
    // Number 1 puts it ahead of the small message, where it would block the queue if the listener
    // stopped at it.
    spool_file(home, "p", 1, std::string(kiv::max_body_bytes + 1, 'x'));
    spool_file(home, "p", 2, "small one\n");
    ProcessResult poll = run_kiv(home, {"poll", "p", "--once"});
    EXPECT_EQ(poll.exit_code, 0) << poll.err;
    EXPECT_EQ(poll.out, "small one\n__REPLY_TO__:big\n");
    EXPECT_TRUE(contains(poll.err, "set aside a message larger than 1048576 bytes")) << poll.err;
    std::size_t bad = 0;
    // The oversized file is renamed, not deleted, so exactly one .bad file must remain.
    for (const auto& entry : fs::directory_iterator(home.perch("p") / "inbox")) {
        bad += entry.path().extension() == ".bad" ? 1 : 0;
    }
    EXPECT_EQ(bad, 1u);
    // Set aside, it no longer counts as queued.
    EXPECT_EQ(run_kiv(home, {"list"}).out, "p\tready\tidle\t0 queued\n");
}

TEST(Hostile, AnUnauthenticatedFirstFrameOverAFewKibibytesIsCutOffAtItsHeader) {
    TempHome home;
    // A listener that would otherwise wait ten minutes for the rest.
    Listener poll(home, {"poll", "p", "--setup"}, environment({{"KIV_AUTH_TIMEOUT_MS", "600000"}}));
    ASSERT_TRUE(poll.wait_ready()) << poll.err();
    int port = published(home, "p").port;
    const struct {
        const char* name;
        std::uint32_t announced;
    } cases[] = {{"1 MiB announced", 1u << 20}, {"just over 4 KiB announced", 4097}};
    for (const auto& c : cases) {
        PeerConnection peer(port);
        // The header is the length in four big-endian bytes, but only 1001 bytes follow it. A
        // listener that waited for the whole frame would sit there until its ten minutes are over,
        // so closing early shows that it judged by the header alone. The second row is one byte
        // over 4096.
        peer.send(big_endian(c.announced) + "H" + std::string(1000, '0'));
        // Only a guard: the listener closes at once when it reads the header.
        ASSERT_TRUE(readable({&peer.socket()}, 10s)[0]) << c.name << ": the connection is still open";
        // A socket also turns readable when data arrives. Reading nothing up to the end shows that
        // it was closed without an answer.
        EXPECT_EQ(peer.read_rest(), "") << c.name;
    }
    ProcessResult sent = run_kiv(home, {"deliver", "p", "me"}, input("still served\n"));
    EXPECT_EQ(sent.exit_code, 0) << sent.err;
    ASSERT_TRUE(poll.wait_for_output("still served\n")) << poll.out();
    run_kiv(home, {"stop", "p"});
    EXPECT_EQ(poll.wait_exit(), 0);
}

TEST(Hostile, IdsThatAreNotUtf8OrHideWhatATerminalShowsAreRefusedEverywhere) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string live_agents;  // LIVE_AGENT_IDS.json; empty: the home's default
        // Set as KIV_SESSION_ID when present. Rows without it test ids that come from the
        // arguments or from the registry file.
        std::optional<std::string> session;
        std::string problem;
        // Text that is not UTF-8: it reaches a program only where arguments
        // and the environment are bytes (not on Windows, where they are
        // UTF-16).
        bool not_utf8 = false;
    };
    // Only the beginning of the message, which is why the bracket stays open. The same message is
    // expected for characters that change the direction of text, such as U+202E.
    const std::string c1 = "must not contain control characters (C1 controls";
    const std::string utf8 = "must be valid UTF-8";
    const Case cases[] = {
        {"session id not UTF-8, setup", {"setup", "fine"}, "", "s\xff\xfe", utf8, true},
        {"session id not UTF-8, resolution", {"send", "t"}, "", "s\xc3", utf8, true},
        {"session id with a C1 CSI, poll", {"poll", "fine", "--setup", "--once"}, "", "s\xc2\x9b" "31m", c1},
        {"session id with a right-to-left override, setup", {"setup", "fine"}, "", "s\xe2\x80\xae" "kcatta", c1},
        {"id with a one-byte CSI, setup", {"setup", "a\x9b" "2J"}, "", std::nullopt, utf8, true},
        {"id with a C1 CSI, setup", {"setup", "a\xc2\x9b" "2J"}, "", std::nullopt, c1},
        {"id with a C1 next line, deliver sender", {"deliver", "t", "me\xc2\x85READY:x"}, "", std::nullopt, c1},
        {"id with a right-to-left override, setup", {"setup", "a\xe2\x80\xae" "b"}, "", std::nullopt, c1},
        {"id with a left-to-right isolate, reboot", {"reboot", "a\xe2\x81\xa6" "b"}, "", std::nullopt, c1},
        {"id with a pop directional isolate, from the registry", {"reboot"},
         R"({"ids":[],"last_used":"me\u2069"})", std::nullopt, c1},
        {"id with a C1 control, from the registry", {"send", "t"}, R"({"ids":["me\u0085"],"last_used":""})",
         std::nullopt, c1},
    };
    for (const Case& c : cases) {
        if (c.not_utf8 && !text_is_bytes) continue;
        TempHome home;
        if (!c.live_agents.empty()) write_text(home.path() / ".claude" / "LIVE_AGENT_IDS.json", c.live_agents);
        EnvChanges env;
        if (c.session) env["KIV_SESSION_ID"] = *c.session;
        ProcessResult r = run_kiv(home, c.args, input("body\n").with_env(env));
        EXPECT_EQ(r.exit_code, 2) << c.name << ": " << r.err;
        EXPECT_TRUE(contains(r.err, c.problem)) << c.name << ": " << r.err;
        // Shown with escapes: not one byte of it reaches the terminal raw.
        EXPECT_FALSE(contains(r.err, "\x9b") || contains(r.err, "\xe2\x80\xae") || contains(r.err, "\xc2\x85") ||
                     contains(r.err, "\xff"))
            << c.name;
        // The id must be refused before anything is written: not even the tool's home directory
        // may come into being.
        EXPECT_FALSE(fs::exists(home.tool_home())) << c.name;
    }
}

TEST(Hostile, PerchNamesAndRecordsThatWouldActOnATerminalAreLeftOutOrEscaped) {
    TempHome home;
    run_kiv(home, {"setup", "real"});
    // Made directly on disk, since setup refuses such ids. The list below must leave these perches
    // out altogether.
    fs::create_directories(home.perch("a\xe2\x80\xae" "b") / "inbox");
    fs::create_directories(home.perch("c\xc2\x9b" "2J") / "inbox");
    // A name that is not UTF-8 exists only where names are bytes.
    if (text_is_bytes) fs::create_directories(home.perch("d\x9b") / "inbox");
    // A record written by hand may say anything: shown with escapes.
    run_kiv(home, {"setup", "odd"});
    write_text(home.perch("odd") / "info.json", "{\"state\":\"\\u001b[2J\\u202ework\"}");
    ProcessResult list = run_kiv(home, {"list"});
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(list.out, "odd\t\\x1b[2J\\u202ework\tidle\t0 queued\nreal\tready\tidle\t0 queued\n");
    EXPECT_EQ(run_kiv(home, {"session-resume"}).out, "odd\nreal\n");
}

TEST(Hostile, TemporarySpoolFilesOfADeadSenderGoOnceAMinuteOld) {
    // Any of these commands must clear away the old file, whether it sends to the perch, lists it
    // or reads from it.
    const std::vector<std::string> cases[] = {
        {"deliver", "p", "me"},
        {"send", "p", "me", "--deferred"},
        {"list"},
        {"poll", "p", "--once"},
    };
    for (const auto& args : cases) {
        TempHome home;
        run_kiv(home, {"setup", "p"});
        run_kiv(home, {"send", "p", "other", "--deferred"}, input("for poll --once to print\n"));
        fs::path inbox = home.perch("p") / "inbox";
        const fs::path stale = inbox / ".tmp-00000000000000000007-0123456789abcdef0123456789abcdef.msg";
        const fs::path fresh = inbox / ".tmp-00000000000000000008-0123456789abcdef0123456789abcdef.msg";
        write_text(stale, std::string(64 * 1024, 'x'));
        write_text(fresh, std::string(64 * 1024, 'x'));
        // The times are set after the writing, which would reset them. Two minutes and thirty
        // seconds lie well on either side of the one-minute limit, so a slow run does not push the
        // fresh file over it.
        fs::last_write_time(stale, fs::file_time_type::clock::now() - 2min);
        fs::last_write_time(fresh, fs::file_time_type::clock::now() - 30s);
        run_kiv(home, args, input("hello\n"));
        EXPECT_FALSE(fs::exists(stale)) << args[0];
        EXPECT_TRUE(fs::exists(fresh)) << args[0] << ": a sender may still be writing it";
    }
}

}  // namespace
}  // namespace nk::test
