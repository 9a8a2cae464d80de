// kiv tried as a hostile local user would: a stranger on a stale listener
// port, messages of any size, FIFOs where files should be, a flood of
// unauthenticated frames, ids that reorder or hide what a terminal shows,
// temporary files of a sender that died. Each table row is one way in.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "tests/kiv/kiv_process.h"
#include "tests/kiv/raw_peer.h"

namespace nk::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whoever took a listener's port: accepts every connection, answers its
// first bytes with `answer`, and keeps what it was sent.
class Stranger {
public:
    explicit Stranger(std::string answer) : answer_(std::move(answer)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listen_fd_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~Stranger() {
        stop_ = true;
        thread_.join();
        for (int fd : clients_) ::close(fd);
        ::close(listen_fd_);
    }
    Stranger(const Stranger&) = delete;
    Stranger& operator=(const Stranger&) = delete;

    int port() const { return port_; }
    int connections() const { return connections_; }
    std::string received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    void serve() {
        std::vector<bool> answered;
        while (!stop_) {
            std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
            for (int fd : clients_) fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents != 0) {
                int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    clients_.push_back(fd);
                    answered.push_back(false);
                    ++connections_;
                }
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                char buf[4096];
                ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n <= 0) continue;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    received_.append(buf, static_cast<std::size_t>(n));
                }
                if (!answered[i - 1]) {
                    answered[i - 1] = true;
                    (void)::send(fds[i].fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
                }
            }
        }
    }

    std::string answer_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::vector<int> clients_;
    std::atomic<int> connections_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string received_;
    std::thread thread_;
};

// Holds a perch's listener lock, as a running listener does.
class LockHolder {
public:
    explicit LockHolder(const fs::path& lock_file) {
        fd_ = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        struct flock lock{};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        held_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &lock) == 0;
    }
    ~LockHolder() { ::close(fd_); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

const std::string secret(64, '7');

void publish(const TempHome& home, const std::string& id, int port) {
    write_text(home.perch(id) / "listener.json", R"({"port":)" + std::to_string(port) + R"(,"secret":")" + secret +
                                                     R"(","pid":)" + std::to_string(::getpid()) + "}");
}

TEST(Hostile, AStrangerOnTheListenersPortIsSentNothing) {
    struct Case {
        const char* name;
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
        std::optional<LockHolder> lock;
        if (c.lock_held) {
            lock.emplace(home.perch("p") / "listener.lock");
            ASSERT_TRUE(lock->held()) << c.name;
        }

        ProcessResult sent = run_kiv(home, {"deliver", "p", "me"}, input("THE BODY\n"));
        EXPECT_EQ(sent.exit_code, 0) << c.name << ": " << sent.err;
        EXPECT_TRUE(contains(sent.err, "SENT:p")) << c.name << ": " << sent.err;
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

// A spool file as a sender writes it, straight into the inbox.
void spool_file(const TempHome& home, const std::string& id, int sequence, const std::string& body) {
    std::string name = std::string(20 - std::to_string(sequence).size(), '0') + std::to_string(sequence) + "-" +
                       kiv::new_message_id() + ".msg";
    write_text(home.perch(id) / "inbox" / name, kiv::encode_message({kiv::new_message_id(), "big", body, false, {}}));
}

TEST(Hostile, AMessageOrNoteLargerThanOneMebibyteIsRefusedAtTheSender) {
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
        run_kiv(home, {"send", "me", "p"}, input("something to reply to\n"));
        ProcessResult r = run_kiv(home, args, input(too_large));
        EXPECT_EQ(r.exit_code, 1) << args[0] << ": " << r.err;
        EXPECT_TRUE(contains(r.err, "larger than 1048576 bytes (1 MiB)")) << args[0] << ": " << r.err;
        EXPECT_FALSE(contains(r.err, "SENT:") || contains(r.err, "REPLIED:")) << args[0] << ": " << r.err;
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
    spool_file(home, "p", 1, std::string(kiv::max_body_bytes + 1, 'x'));
    spool_file(home, "p", 2, "small one\n");
    ProcessResult poll = run_kiv(home, {"poll", "p", "--once"});
    EXPECT_EQ(poll.exit_code, 0) << poll.err;
    EXPECT_EQ(poll.out, "small one\n__REPLY_TO__:big\n");
    EXPECT_TRUE(contains(poll.err, "set aside a message larger than 1048576 bytes")) << poll.err;
    std::size_t bad = 0;
    for (const auto& entry : fs::directory_iterator(home.perch("p") / "inbox")) {
        bad += entry.path().extension() == ".bad" ? 1 : 0;
    }
    EXPECT_EQ(bad, 1u);
    // Set aside, it no longer counts as queued.
    EXPECT_EQ(run_kiv(home, {"list"}).out, "p\tready\tidle\t0 queued\n");
}

TEST(Hostile, AListenerPrintsAQueueLargerThanItsMemoryOneMessageAtATime) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer reserves more address space than the limit allows";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "a sanitizer reserves more address space than the limit allows";
#endif
#endif
    TempHome home;
    run_kiv(home, {"setup", "p"});
    // 48 MiB queued; the listener may use 64 MiB of address space in all.
    constexpr int count = 48;
    for (int i = 1; i <= count; ++i) spool_file(home, "p", i, std::string(kiv::max_body_bytes - 1, 'a' + i % 26) + "\n");
    ProcessResult poll = run_kiv(home, {"-c", "ulimit -v 65536 && exec \"$0\" poll p --once", reference_kiv()},
                                 Options().with_program("/bin/sh"));
    EXPECT_EQ(poll.exit_code, 0) << poll.err;
    EXPECT_FALSE(contains(poll.err, "bad_alloc")) << poll.err;
    EXPECT_EQ(poll.out.size(), count * (kiv::max_body_bytes + std::string("__REPLY_TO__:big\n").size()));
    EXPECT_EQ(file_count(home.perch("p") / "inbox"), 0u);
}

TEST(Hostile, AFifoInTheToolHomeIsAnErrorNamingItNeverAWait) {
    struct Case {
        const char* name;
        std::string fifo;  // under the perch p
        std::vector<std::string> args;
        int exit_code;
        std::string token;  // on stderr
    };
    const Case cases[] = {
        {"listener file, deliver", "listener.json", {"deliver", "p", "me"}, 1, "p/listener.json is not a regular file"},
        {"listener file, stop --all", "listener.json", {"stop", "--all"}, 1, "p/listener.json is not a regular file"},
        {"record, list", "info.json", {"list"}, 1, "p/info.json is not a regular file"},
        {"record, session-resume", "info.json", {"session-resume"}, 1, "p/info.json is not a regular file"},
        {"record, setup", "info.json", {"setup", "p"}, 1, "p/info.json is not a regular file"},
        {"notes, live psyche-download", "notes", {"live", "psyche-download", "p"}, 1, "p/notes is not a regular file"},
        {"notes, live commune", "notes", {"live", "commune", "p", "a note"}, 1, "p/notes is not a regular file"},
        {"counter, deliver", "seq", {"deliver", "p", "me"}, 1, "p/seq is not a regular file"},
        {"lock, poll", "listener.lock", {"poll", "p", "--once"}, 1, "p/listener.lock is not a regular file"},
        {"queued message, reply", "inbox/00000000000000000009-x.msg", {"reply", "me", "p"}, 1, "NO_MESSAGES:p"},
        {"queued message, list", "inbox/00000000000000000009-x.msg", {"list"}, 0, ""},
        {"queued message, poll", "inbox/00000000000000000000-x.msg", {"poll", "p", "--once"}, 0,
         "set aside a non-regular file as"},
    };
    for (const Case& c : cases) {
        TempHome home;
        run_kiv(home, {"setup", "p"});
        run_kiv(home, {"send", "p", "other"}, input("queued\n"));
        fs::remove(home.perch("p") / c.fifo);
        ASSERT_EQ(::mkfifo((home.perch("p") / c.fifo).c_str(), 0600), 0) << c.name;
        ProcessResult r = run_kiv(home, c.args, input("body\n").with_time_limit(10s));
        EXPECT_FALSE(r.timed_out) << c.name;
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.err;
        EXPECT_TRUE(contains(r.err, c.token)) << c.name << ": " << r.err;
        if (c.fifo.rfind("inbox/", 0) == 0 && c.args[0] == "poll") {
            EXPECT_EQ(r.out, "queued\n__REPLY_TO__:other\n") << c.name;
            EXPECT_TRUE(fs::is_fifo(home.perch("p") / (c.fifo + ".bad"))) << c.name;
        }
    }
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
        std::uint32_t size = htonl(c.announced);
        peer.send(std::string(reinterpret_cast<const char*>(&size), 4) + "H" + std::string(1000, '0'));
        pollfd p{peer.fd(), POLLIN, 0};
        // Only a guard: the listener closes at once when it reads the header.
        ASSERT_EQ(::poll(&p, 1, 10'000), 1) << c.name << ": the connection is still open";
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
        std::optional<std::string> session;
        std::string problem;
    };
    const std::string c1 = "must not contain control characters (C1 controls";
    const std::string utf8 = "must be valid UTF-8";
    const Case cases[] = {
        {"session id not UTF-8, setup", {"setup", "fine"}, "", "s\xff\xfe", utf8},
        {"session id not UTF-8, resolution", {"send", "t"}, "", "s\xc3", utf8},
        {"session id with a C1 CSI, poll", {"poll", "fine", "--setup", "--once"}, "", "s\xc2\x9b" "31m", c1},
        {"session id with a right-to-left override, setup", {"setup", "fine"}, "", "s\xe2\x80\xae" "kcatta", c1},
        {"id with a one-byte CSI, setup", {"setup", "a\x9b" "2J"}, "", std::nullopt, utf8},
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
        EXPECT_FALSE(fs::exists(home.tool_home())) << c.name;
    }
}

TEST(Hostile, PerchNamesAndRecordsThatWouldActOnATerminalAreLeftOutOrEscaped) {
    TempHome home;
    run_kiv(home, {"setup", "real"});
    fs::create_directories(home.perch("a\xe2\x80\xae" "b") / "inbox");
    fs::create_directories(home.perch("c\xc2\x9b" "2J") / "inbox");
    fs::create_directories(home.perch("d\x9b") / "inbox");
    // A record written by hand may say anything: shown with escapes.
    run_kiv(home, {"setup", "odd"});
    write_text(home.perch("odd") / "info.json", "{\"state\":\"\\u001b[2J\\u202ework\"}");
    ProcessResult list = run_kiv(home, {"list"});
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(list.out, "odd\t\\x1b[2J\\u202ework\tidle\t0 queued\nreal\tready\tidle\t0 queued\n");
    EXPECT_EQ(run_kiv(home, {"session-resume"}).out, "odd\nreal\n");
}

TEST(Hostile, TemporarySpoolFilesOfADeadSenderGoOnceAMinuteOld) {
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
        fs::last_write_time(stale, fs::file_time_type::clock::now() - 2min);
        fs::last_write_time(fresh, fs::file_time_type::clock::now() - 30s);
        run_kiv(home, args, input("hello\n"));
        EXPECT_FALSE(fs::exists(stale)) << args[0];
        EXPECT_TRUE(fs::exists(fresh)) << args[0] << ": a sender may still be writing it";
    }
}

}  // namespace
}  // namespace nk::test
