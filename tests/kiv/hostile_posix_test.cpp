// kiv tried as a hostile local user would, the ways in that only POSIX has:
// FIFOs where files should be, and a queue larger than the memory a
// listener may use (ulimit).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "kiv/limits.h"
#include "tests/kiv/kiv_process.h"

namespace nk::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Hostile, AListenerPrintsAQueueLargerThanItsMemoryOneMessageAtATime) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer reserves more address space than the limit allows";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    // GCC announces a sanitizer through the macros above, Clang through __has_feature. The test
    // for it sits in an #if of its own because a preprocessor that lacks __has_feature could not
    // parse it in a joint condition.
    GTEST_SKIP() << "a sanitizer reserves more address space than the limit allows";
#endif
#endif
    TempHome home;
    run_kiv(home, {"setup", "p"});
    // 48 MiB queued; the listener may use 64 MiB of address space in all.
    constexpr int count = 48;
    // Each body is exactly the largest allowed: max_body_bytes - 1 letters and a newline. The
    // letter changes with i, from 'b' for 1 round to 'a' for 26.
    for (int i = 1; i <= count; ++i) spool_file(home, "p", i, std::string(kiv::max_body_bytes - 1, 'a' + i % 26) + "\n");
    // The limit is set in a shell, since it passes on to the program that the shell then becomes.
    // The argument after the script is its $0, here the path of kiv. ulimit counts in KiB, so
    // 65536 is 64 MiB, and && keeps kiv from running without the limit if setting it fails.
    ProcessResult poll = run_kiv(home, {"-c", "ulimit -v 65536 && exec \"$0\" poll p --once", reference_kiv()},
                                 Options().with_program("/bin/sh"));
    EXPECT_EQ(poll.exit_code, 0) << poll.err;
    EXPECT_FALSE(contains(poll.err, "bad_alloc")) << poll.err;
    // Every message is followed by its 17-byte reply line, which makes 48 * (1048576 + 17) =
    // 50332464 bytes. A lost, cut or repeated message would change the sum.
    EXPECT_EQ(poll.out.size(), count * (kiv::max_body_bytes + std::string("__REPLY_TO__:big\n").size()));
    EXPECT_EQ(file_count(home.perch("p") / "inbox"), 0u);
}

// Opening a FIFO to read normally blocks until someone opens it to write, and here nobody does. A
// command that opened one like a plain file would hang.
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
        // This has to come before the FIFO is put in place: sending uses the perch's own files,
        // and would itself fail in the row that replaces the counter.
        run_kiv(home, {"send", "p", "other"}, input("queued\n"));
        // mkfifo fails on a name that exists, so a file already there goes first. Removing a name
        // that does not exist is no error.
        fs::remove(home.perch("p") / c.fifo);
        ASSERT_EQ(::mkfifo((home.perch("p") / c.fifo).c_str(), 0600), 0) << c.name;
        // The time limit turns a command that hangs on the FIFO into a failed check instead of a
        // test run that never ends.
        ProcessResult r = run_kiv(home, c.args, input("body\n").with_time_limit(10s));
        EXPECT_FALSE(r.timed_out) << c.name;
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.err;
        EXPECT_TRUE(contains(r.err, c.token)) << c.name << ": " << r.err;
        // rfind from position 0 can match only at the start, so this asks whether the path begins
        // with inbox/. Only poll moves the FIFO out of the queue, to the same name with .bad
        // added, and it must still print the good message.
        if (c.fifo.rfind("inbox/", 0) == 0 && c.args[0] == "poll") {
            EXPECT_EQ(r.out, "queued\n__REPLY_TO__:other\n") << c.name;
            EXPECT_TRUE(fs::is_fifo(home.perch("p") / (c.fifo + ".bad"))) << c.name;
        }
    }
}

}  // namespace
}  // namespace nk::test
