// An interrupted run leaves nothing behind: the built suite, stopped by a
// signal in the middle of a run, ends every kiv it started, removes every
// home and ends by that same signal. Below it, the clean-up registry and the
// signal thread on their own.
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/process/cleanup_registry.h"
#include "fixtures/home.h"
#include "fixtures/process/process.h"
#include "tests/support/drain_streams.h"
#include "runner/run/interrupt.h"
#include "tests/support/suite_run.h"

namespace nk {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nk::test::leftover_processes;
using nk::test::EndLeftovers;
using nk::test::PrivateTmp;
using nk::test::unique_marker;

// The arguments of a running process, NUL-separated in /proc.
std::vector<std::string> arguments_of(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\0', at);
        if (end == std::string::npos) end = text.size();
        args.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return args;
}

bool listener_running(const std::string& marker) {
    for (int pid : leftover_processes(marker)) {
        const auto args = arguments_of(pid);
        if (args.size() > 1 && args[1] == "poll") return true;
    }
    return false;
}

// Nothing reports a process appearing or a directory being made in a
// subdirectory, so this checks in short steps, within a generous bound.
template <class Condition>
bool eventually(Condition condition, std::chrono::seconds bound = std::chrono::seconds(60)) {
    const auto deadline = Clock::now() + bound;
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}


struct SignalRow {
    int signal;
    const char* name;
};

[[maybe_unused]] void PrintTo(const SignalRow& row, std::ostream* os) { *os << row.name; }

class InterruptedSuite : public ::testing::TestWithParam<SignalRow> {};

// A default run is stopped while the first case keeps its kiv listener
// running for about two seconds and other cases start kiv beside it.
TEST_P(InterruptedSuite, EndsBySameSignalLeavingNoKivAndNoHome) {
    const int signal = GetParam().signal;
    PrivateTmp tmp;
    ASSERT_FALSE(tmp.path().empty());
    const std::string marker = unique_marker();
    EndLeftovers end_leftovers(marker);

    SpawnRequest request;
    request.program = NATIVE_KIV;
    request.environment = test::environment_with({{"TMPDIR", tmp.path().string()}, {"NK_TEST_MARKER", marker}});
    auto spawned = spawn_child(request);
    ASSERT_TRUE(spawned.ok()) << spawned.error().description;
    SpawnedChild& suite = spawned.value();
    suite.stdin_fd.reset();

    const bool mid_run = eventually([&] { return tmp.holds_a_home() && listener_running(marker); });
    ASSERT_EQ(::kill(suite.process.pid(), signal), 0);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    DrainResult output =
        drain_streams(UniqueFd(), "", std::move(suite.stdout_fd), std::move(suite.stderr_fd), deadline);
    auto status = suite.process.wait_until(deadline);
    ASSERT_TRUE(mid_run) << "the run never had a home and a listener at once";
    ASSERT_TRUE(status.ok()) << status.error().description;
    ASSERT_TRUE(status.value()) << "the suite did not end after " << GetParam().name;

    EXPECT_FALSE(status.value()->code) << status.value()->describe() << "\n" << output.out.bytes << output.err.bytes;
    EXPECT_EQ(status.value()->signal, signal) << status.value()->describe();
    EXPECT_EQ(tmp.entries(), std::vector<std::string>{});
    EXPECT_EQ(leftover_processes(marker), std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedSuite,
                         ::testing::Values(SignalRow{SIGINT, "SIGINT"}, SignalRow{SIGTERM, "SIGTERM"},
                                           SignalRow{SIGHUP, "SIGHUP"}, SignalRow{SIGQUIT, "SIGQUIT"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Starts `argv` outside the fixtures (so only the registry under test knows
// it), with `marker` in its environment and its output discarded (a
// leftover holding the test's output open would keep a reader waiting),
// optionally in a group of its own.
pid_t start_raw(std::vector<std::string> argv, const std::string& marker, bool own_group) {
    test::ProcessRequest request;
    request.argv = std::move(argv);
    request.env = {{"NK_TEST_MARKER", marker}};
    request.in = test::Stream::inherit;
    request.out = test::Stream::null;
    request.err = test::Stream::null;
    request.own_group = own_group;
    return test::Process(request).release();
}

bool is_our_unreaped_child(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

TEST(CleanupRegistry, EndsEveryChildAndItsGroupReapsThemAndRemovesEveryHome) {
    PrivateTmp tmp;
    const std::string marker = unique_marker();
    EndLeftovers end_leftovers(marker);
    CleanupRegistry registry;
    // Deaf to SIGTERM, as is the sleep it starts: only SIGKILL to the whole
    // group ends both.
    const pid_t deaf = start_raw({"/bin/sh", "-c", "trap '' TERM; sleep 1000 & wait"}, marker, true);
    const pid_t plain = start_raw({"/bin/sleep", "1000"}, marker, false);
    ASSERT_GT(deaf, 0);
    ASSERT_GT(plain, 0);
    ASSERT_TRUE(eventually([&] { return leftover_processes(marker).size() == 3; }));

    // A home holding a link out of it: the link goes, its target stays.
    const fs::path outside = tmp.path() / "outside";
    const fs::path home = tmp.path() / "native_kiv-home";
    fs::create_directories(outside);
    std::ofstream(outside / "keep").put('k');
    fs::create_directories(home / ".claude" / "deep");
    fs::create_directory_symlink(outside, home / ".claude" / "link");
    {
        CleanupRegistry::Permit permit = registry.permit();
        ASSERT_TRUE(permit);
        registry.add_child(deaf, true);
        registry.add_child(plain, false);
        registry.add_home(home);
    }

    registry.clean_up(std::chrono::milliseconds(100));

    EXPECT_EQ(registry.children(), std::vector<pid_t>{});
    EXPECT_EQ(registry.homes(), std::vector<fs::path>{});
    for (pid_t pid : {deaf, plain}) {
        const pid_t got = ::waitpid(pid, nullptr, WNOHANG);
        const int error = errno;
        EXPECT_EQ(got, -1) << pid << " was not reaped";
        EXPECT_EQ(error, ECHILD);
    }
    // The grandchild is not ours to reap; it only has to be gone.
    EXPECT_TRUE(eventually([&] { return leftover_processes(marker).empty(); }))
        << leftover_processes(marker).size() << " left";
    EXPECT_FALSE(fs::exists(home));
    EXPECT_TRUE(fs::exists(outside / "keep"));
    EXPECT_FALSE(registry.permit()) << "a permit was granted after the clean-up";
}

// The clean-up must never signal a pid that was reaped: it may belong to a
// stranger by then. Reaping drops the child in the same step.
TEST(CleanupRegistry, ReapedChildIsNeverSignalledAgain) {
    CleanupRegistry registry;
    const pid_t pid = start_raw({"/bin/sleep", "1000"}, unique_marker(), false);
    ASSERT_GT(pid, 0);
    registry.add_child(pid, false);
    int raw = 0;
    EXPECT_EQ(registry.reap(pid, &raw), 0) << "a running child was reaped";
    EXPECT_TRUE(registry.signal_child(pid, SIGKILL));
    test::wait_until_ended(pid);
    ASSERT_TRUE(is_our_unreaped_child(pid));
    EXPECT_EQ(registry.reap(pid, &raw), pid);
    EXPECT_TRUE(WIFSIGNALED(raw));
    EXPECT_EQ(registry.children(), std::vector<pid_t>{});
    EXPECT_FALSE(registry.signal_child(pid, 0));
}

// The signal thread, each in a process of its own: the process has to die.
class InterruptService : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

[[noreturn]] void wait_for_the_end() {
    for (;;) ::pause();
}

void say(const char* text) {
    const std::string line = std::string(text) + "\n";
    (void)!::write(2, line.data(), line.size());
}

TEST_F(InterruptService, RunsHooksInOrderThenEndsBySameSignal) {
    EXPECT_EXIT(
        {
            start_interrupt_service();
            on_interrupt([] { say("first hook"); });
            on_interrupt([] { say("second hook"); });
            ::kill(::getpid(), SIGTERM);
            wait_for_the_end();
        },
        ::testing::KilledBySignal(SIGTERM), "first hook\nsecond hook\n");
}

// A run that ends its report is stopped before the hooks run, and the
// process ends only once that report is finished; a report that never
// finishes holds the end back for a bounded time only.
TEST_F(InterruptService, EndsAfterTheReportOfTheStoppedRun) {
    EXPECT_EXIT(
        {
            static std::mutex mutex;
            static std::condition_variable changed;
            static bool hooks_done = false;
            start_interrupt_service();
            finish_report_on_interrupt([] {
                say("stopped");
                std::thread([] {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [] { return hooks_done; });
                    say("report written");
                    interrupted_report_finished();
                }).detach();
            });
            on_interrupt([] {
                say("hook");
                {
                    std::lock_guard lock(mutex);
                    hooks_done = true;
                }
                changed.notify_all();
            });
            ::kill(::getpid(), SIGTERM);
            wait_for_the_end();
        },
        ::testing::KilledBySignal(SIGTERM), "^stopped\nhook\nreport written\n$");

    EXPECT_EXIT(
        {
            start_interrupt_service();
            finish_report_on_interrupt([] { say("stopped, never reporting"); });
            ::kill(::getpid(), SIGHUP);
            wait_for_the_end();
        },
        ::testing::KilledBySignal(SIGHUP), "^stopped, never reporting\n$");
}


// stay ignored. A SIGHUP taken by mistake would be taken first: a pending
// signal of lower number is delivered before a higher one.
TEST_F(InterruptService, SignalIgnoredAtStartStaysIgnored) {
    EXPECT_EXIT(
        {
            std::signal(SIGHUP, SIG_IGN);
            start_interrupt_service();
            ::kill(::getpid(), SIGHUP);
            ::kill(::getpid(), SIGTERM);
            wait_for_the_end();
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

TEST_F(InterruptService, HookRegisteredDuringAnInterruptIsRefused) {
    EXPECT_EXIT(
        {
            start_interrupt_service();
            on_interrupt([] {
                const bool kept = on_interrupt([] { say("late hook ran"); });
                say(kept ? "late hook kept" : "late hook refused");
            });
            ::kill(::getpid(), SIGINT);
            wait_for_the_end();
        },
        ::testing::KilledBySignal(SIGINT), "^late hook refused\n$");
}

}  // namespace
}  // namespace nk
