// The suite against kivs that misbehave as processes: one that never exits,
// one that leaves processes running (holding its output, in its group, as a
// daemon), a listener that floods its standard error or never ends, a
// directory that cannot be removed. The suite under test is built against
// the kiv double with short wait bounds (3 s for a one-shot command and for
// the listener), so each run takes seconds. Every run must end in bounded
// time with the right verdicts and exit status, and leave no process and no
// home behind.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/home.h"
#include "fixtures/process/file_lock.h"
#include "fixtures/process/platform.h"
#include "fixtures/process/process.h"
#include "runner/run/joining_thread.h"
#include "tests/support/drain_streams.h"
#include "tests/support/suite_run.h"
#include "tests/support/verdicts.h"

namespace nk {
namespace {

using Clock = std::chrono::steady_clock;
using nk::test::leftover_processes;
using nk::test::EndLeftovers;
using nk::test::PrivateTmp;
using nk::test::run_suite;
using nk::test::unique_marker;


// Where the processes a fault leaves running are.
enum class Leftovers {
    none,
    in_group,  // in the command's process group: found on every platform
    outside,   // a daemon, or with a running listener: counted where descendants are tracked
};

struct HostileRow {
    const char* fault;
    // Cases that must fail, each with the beginning of its message.
    std::vector<std::pair<const char*, const char*>> failures;
    Leftovers leftovers;
    // More of the double's settings.
    test::EnvChanges env = {};
    // The exact warning on stderr, where the platform tracks descendants
    // and where it does not; nothing: not checked beyond its presence.
    const char* warning = nullptr;
    const char* fallback_warning = nullptr;
    // Text the report must hold.
    const char* report_holds = nullptr;
};

[[maybe_unused]] void PrintTo(const HostileRow& row, std::ostream* os) { *os << row.fault; }

class HostileKiv : public ::testing::TestWithParam<HostileRow> {};

TEST_P(HostileKiv, RunEndsInBoundedTimeWithRightVerdictsLeavingNothing) {
    const HostileRow& row = GetParam();
    PrivateTmp tmp;
    ASSERT_FALSE(tmp.path().empty());
    const std::string marker = unique_marker();
    EndLeftovers end_leftovers(marker);

    const auto start = Clock::now();
    test::EnvChanges env{{"KIV_FAULT", row.fault},
                         {"TMPDIR", tmp.path().string()},
                         {"NATIVE_KIV_BACKTRACE", "1"},
                         {"KIV_SESSION_ID", std::nullopt}};
    env.insert(row.env.begin(), row.env.end());
    const CapturedOutput out = run_suite(NATIVE_KIV_HOSTILE, {}, env, marker);
    const auto elapsed = Clock::now() - start;
    const std::string& report = out.stdout_bytes;

    // Against a kiv that hangs, the run used to wait for ever; the bounds
    // here are 3 s, so this is far beyond any honest run.
    EXPECT_LT(elapsed, std::chrono::seconds(40)) << report;
    EXPECT_EQ(out.exit_code(), row.failures.empty() ? 0 : 101) << report << out.stderr_bytes;

    test::expect_verdicts(report, row.failures);

    const bool found = row.leftovers == Leftovers::in_group ||
                       (row.leftovers == Leftovers::outside && platform::tracks_descendants());
    const bool said = out.stderr_bytes.find("warning: ended ") != std::string::npos &&
                      out.stderr_bytes.find(" that kiv left running\n") != std::string::npos;
    EXPECT_EQ(said, found) << out.stderr_bytes;
    const char* warning = platform::tracks_descendants() ? row.warning : row.fallback_warning;
    if (warning) {
        EXPECT_NE(out.stderr_bytes.find(warning), std::string::npos) << out.stderr_bytes;
    }
    if (row.report_holds) {
        EXPECT_NE(report.find(row.report_holds), std::string::npos);
    }
    // Where descendants are not tracked, a daemon is neither found nor
    // ended, and may still make a directory of its home again.
    if (row.leftovers != Leftovers::outside || platform::tracks_descendants()) {
        EXPECT_EQ(leftover_processes(marker), std::vector<int>{});
        EXPECT_FALSE(tmp.holds_a_home());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HostileKiv,
    ::testing::Values(
        HostileRow{"hang_list",
                   {{"native_list_empty", "failed to run kiv list: kiv did not exit within 3 s and was ended"}},
                   Leftovers::none},
        HostileRow{"leave_pipe_holder", {}, Leftovers::in_group},
        HostileRow{"leave_grouped", {}, Leftovers::in_group},
        HostileRow{"setup_setsid_daemon", {}, Leftovers::outside},
        // Left in the listener's own group: found on every platform.
        HostileRow{"poll_leaves_pipe_holder", {}, Leftovers::in_group},
        HostileRow{"poll_floods_stderr", {}, Leftovers::none},
        HostileRow{"poll_never_exits",
                   {{"native_poll_and_deliver", "failed to wait for poll: the listener did not end within 3 s"},
                    {"native_spool_fallback", "failed to wait for poll spool: the listener did not end within 3 s"},
                    {"deferred_send_does_not_wake_idle_poll",
                     "normal send did not wake poll within 2 s; captured stdout: \""}},
                   // In the group of a listener that is still running when
                   // it is ended: its members are counted where they can be
                   // listed, and ended unnamed elsewhere.
                   Leftovers::outside},
        HostileRow{"unremovable_dir", {}, Leftovers::none},
        // Memory stays within the budget of each stream whatever a kiv
        // writes (bench/hostile_memory.sh measures it); the cut is said.
        HostileRow{"list_floods_stdout",
                   {{"native_list_empty", "failed to run kiv list: kiv did not exit within 3 s and was ended"}},
                   Leftovers::none},
        HostileRow{"send_floods_stderr",
                   {{"deferred_send_does_not_wake_idle_poll",
                     "equality check failed: kiv send --deferred should exit 0; stderr: ....."},
                    {"native_send_without_from_resolution_error", "send without from should show resolution error, got: ....."}},
                   Leftovers::none, {}, nullptr, nullptr, "\n[output cut: 208601088 bytes left out here]\n....."},
        // A listener still writing at its bound gets the listener's verdict,
        // never one of a listener ended by the SIGPIPE of our closed pipe.
        HostileRow{"poll_floods_stdout",
                   {{"deferred_send_does_not_wake_idle_poll",
                     "equality check failed: kiv send --deferred should exit 0; stderr: NO_PERCH:parent"},
                    {"native_poll_and_deliver", "deliver should confirm SENT:p2ptest, got: NO_PERCH:p2ptest"},
                    {"native_spool_fallback", "failed to wait for poll spool: the listener did not end within 3 s"}},
                   Leftovers::none},
        // `trap 'kill 0' EXIT` in a listener reaches its own group only.
        HostileRow{"poll_kills_its_group", {}, Leftovers::none},
        // Ended by its pid once its own group is empty.
        HostileRow{"list_hangs_outside_its_group",
                   {{"native_list_empty", "failed to run kiv list: kiv did not exit within 3 s and was ended"}},
                   Leftovers::none},
        // Every member is counted, however fast the signal ends it.
        HostileRow{"list_leaves_sleepers", {}, Leftovers::in_group, {{"KIV_FAULT_SLEEPERS", "1"}},
                   "warning: ended 1 process that kiv left running\n",
                   "warning: ended every process of 1 process group that kiv left running\n"},
        HostileRow{"list_leaves_sleepers", {}, Leftovers::in_group, {{"KIV_FAULT_SLEEPERS", "200"}},
                   "warning: ended 200 processes that kiv left running\n",
                   "warning: ended every process of 1 process group that kiv left running\n"},
        // A daemon without HOME makes a directory of its home again after
        // the case removed it: the home goes once the daemon has been ended.
        HostileRow{"setup_daemon_remakes_home", {}, Leftovers::outside}),
    [](const auto& info) {
        std::string name = info.param.fault;
        for (const auto& [variable, value] : info.param.env) name += "_" + *value;
        return name;
    });

// The direct children of `pid` (of all its threads).
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> pids;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) return pids;
    while (dirent* task = ::readdir(dir)) {
        if (task->d_name[0] == '.') continue;
        std::ifstream in(tasks + "/" + task->d_name + "/children");
        for (long child; in >> child;) pids.push_back(static_cast<pid_t>(child));
    }
    ::closedir(dir);
    return pids;
}

std::string arguments_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto program_end = text.find('\0');
    return program_end == std::string::npos ? std::string() : text.substr(program_end + 1);
}

struct StopRow {
    const char* name;
    const char* suite;
    const char* fault;  // nullptr: none
};

[[maybe_unused]] void PrintTo(const StopRow& row, std::ostream* os) { *os << row.name; }

class StoppedInWakeWindow : public ::testing::TestWithParam<StopRow> {};

// The suite is stopped for 3 s right after the normal send has ended, inside
// the 2-s window in which the listener must exit, and then continued. The
// listener exits while the suite is stopped (with poll_slow_exit a second
// after delivering, so surely inside the stop); the check that fell due
// meanwhile is made late, and the case passes.
TEST_P(StoppedInWakeWindow, DeferredCaseStillPasses) {
    const StopRow& row = GetParam();
    PrivateTmp tmp;
    ASSERT_FALSE(tmp.path().empty());
    const std::string marker = unique_marker();
    EndLeftovers end_leftovers(marker);

    SpawnRequest request;
    request.program = row.suite;
    request.args = {"--exact", "deferred_send_does_not_wake_idle_poll"};
    test::EnvChanges env{{"TMPDIR", tmp.path().string()}, {"NK_TEST_MARKER", marker}};
    if (row.fault) env["KIV_FAULT"] = row.fault;
    request.environment = test::environment_with(env);
    auto spawned = spawn_child(request);
    ASSERT_TRUE(spawned.ok()) << spawned.error().description;
    SpawnedChild& suite = spawned.value();
    const pid_t suite_pid = suite.process.pid();

    DrainResult output;
    // A joining thread: should anything below throw, the reader is joined
    // and the exception reported, instead of the test process being aborted.
    JoiningThread drain([&] {
        output = drain_streams(std::move(suite.stdin_fd), "", std::move(suite.stdout_fd),
                               std::move(suite.stderr_fd), Clock::now() + std::chrono::seconds(60));
    });

    // The normal send is a child of the suite for a few milliseconds; its
    // end opens the window. Nothing announces either, so this looks often.
    const std::string normal_send = std::string("send") + '\0' + "parent" + '\0' + "notifier" + '\0';
    std::optional<pid_t> send;
    bool stopped = false;
    const auto give_up = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < give_up) {
        const std::vector<pid_t> children = children_of(suite_pid);
        if (!send) {
            for (pid_t pid : children) {
                if (arguments_of(pid) == normal_send) send = pid;
            }
        } else if (std::find(children.begin(), children.end(), *send) == children.end()) {
            // Not an ASSERT: the drain thread must be joined first.
            stopped = ::kill(suite_pid, SIGSTOP) == 0;
            EXPECT_TRUE(stopped) << "cannot stop the suite: " << std::strerror(errno);
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (stopped) {
        // The stop itself is what is tested: the suite oversleeps its checks.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        ::kill(suite_pid, SIGCONT);
    }
    drain.join();
    auto status = suite.process.wait_until(Clock::now() + std::chrono::seconds(30));
    ASSERT_TRUE(stopped) << "the normal send was never seen ending\n" << output.out.bytes;
    ASSERT_TRUE(status.ok() && status.value()) << "the suite did not end";
    EXPECT_EQ(status.value()->code, std::optional<int>(0)) << output.out.bytes << output.err.bytes;
    EXPECT_NE(output.out.bytes.find("test deferred_send_does_not_wake_idle_poll ... ok\n"), std::string::npos)
        << output.out.bytes;
    EXPECT_FALSE(tmp.holds_a_home());
}

INSTANTIATE_TEST_SUITE_P(Suites, StoppedInWakeWindow,
                         ::testing::Values(StopRow{"reference", NATIVE_KIV, nullptr},
                                           StopRow{"slow_listener", NATIVE_KIV_HOSTILE, "poll_slow_exit"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nk

namespace nk {
namespace {

namespace fs = std::filesystem;

// Whether a child of `suite` runs kiv with `command` as its first argument.
bool runs_kiv(pid_t suite, const std::string& command) {
    for (pid_t pid : children_of(suite)) {
        if (arguments_of(pid).rfind(command + '\0', 0) == 0) return true;
    }
    return false;
}

template <class Condition>
bool eventually(Condition condition, std::chrono::seconds bound = std::chrono::seconds(30)) {
    const auto deadline = Clock::now() + bound;
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Starts a built suite with `args` and `env`, its streams piped.
SpawnedChild start_suite(const char* program, std::vector<std::string> args, const test::EnvChanges& env) {
    SpawnRequest request;
    request.program = program;
    request.args = std::move(args);
    request.environment = test::environment_with(env);
    auto spawned = spawn_child(request);
    if (!spawned.ok()) throw std::runtime_error(spawned.error().description);
    spawned.value().stdin_fd.reset();
    return std::move(spawned.value());
}

struct FormatRow {
    const char* format;
};

[[maybe_unused]] void PrintTo(const FormatRow& row, std::ostream* os) { *os << row.format; }

class InterruptedWhileKivHangs : public ::testing::TestWithParam<FormatRow> {};

// SIGINT while every kiv hangs, with four workers: the run starts nothing
// more, and no case cut short by the clean-up is reported as failed; the
// suite ends by the signal.
TEST_P(InterruptedWhileKivHangs, NoCaseIsReportedFailed) {
    // A case cut short reports only if it wins a race with the end of the
    // process; a few rounds make a fault show (each takes a fraction of a
    // second).
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        PrivateTmp tmp;
        const std::string marker = unique_marker();
        EndLeftovers end_leftovers(marker);
        SpawnedChild suite = start_suite(NATIVE_KIV_HOSTILE, {"--format", GetParam().format, "--test-threads", "4"},
                                         {{"KIV_FAULT", "hang_every_command"},
                                          {"TMPDIR", tmp.path().string()},
                                          {"NK_TEST_MARKER", marker}});
        const pid_t pid = suite.process.pid();
        const bool hanging = eventually([&] { return children_of(pid).size() >= 4; });
        ::kill(pid, SIGINT);
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        DrainResult output =
            drain_streams(UniqueFd(), "", std::move(suite.stdout_fd), std::move(suite.stderr_fd), deadline);
        auto status = suite.process.wait_until(deadline);
        ASSERT_TRUE(hanging) << "four kivs were never seen running";
        ASSERT_TRUE(status.ok() && status.value()) << "the suite did not end";
        EXPECT_EQ(status.value()->signal, SIGINT) << status.value()->describe();
        EXPECT_EQ(output.out.bytes.find("FAILED"), std::string::npos) << output.out.bytes;
        EXPECT_FALSE(tmp.holds_a_home());
        EXPECT_EQ(leftover_processes(marker), std::vector<int>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, InterruptedWhileKivHangs,
                         ::testing::Values(FormatRow{"pretty"}, FormatRow{"terse"}),
                         [](const auto& info) { return std::string(info.param.format); });

// A suite killed outright cannot clean up: its kiv children end with it
// (a parent-death signal, on Linux), and the next run removes the homes it
// left, saying how many, and starts its own.
TEST(KilledSuite, NextRunRemovesItsHomesAndNoKivOfItRunsOn) {
    PrivateTmp tmp;
    const std::string marker = unique_marker();
    EndLeftovers end_leftovers(marker);
    const test::EnvChanges env{{"TMPDIR", tmp.path().string()}, {"NK_TEST_MARKER", marker}};
    SpawnedChild suite = start_suite(NATIVE_KIV, {"--exact", "deferred_send_does_not_wake_idle_poll"}, env);
    const pid_t pid = suite.process.pid();
    const bool listening = eventually([&] { return tmp.holds_a_home() && runs_kiv(pid, "poll"); });
    ::kill(pid, SIGKILL);
    auto status = suite.process.wait_until(Clock::now() + std::chrono::seconds(10));
    ASSERT_TRUE(listening) << "the listener was never seen running";
    ASSERT_TRUE(status.ok() && status.value());
    ASSERT_TRUE(tmp.holds_a_home()) << "the killed run left no home to remove";
    // ThreadSanitizer builds start children with posix_spawn, which cannot
    // give them the parent-death signal; the next run still ends them.
#if defined(__SANITIZE_THREAD__)
    constexpr bool kiv_dies_with_the_suite = false;
#else
    constexpr bool kiv_dies_with_the_suite = true;
#endif
    if (kiv_dies_with_the_suite && platform::tracks_descendants()) {
        EXPECT_TRUE(eventually([&] { return leftover_processes(marker).empty(); }, std::chrono::seconds(5)))
            << "a kiv of the killed run runs on";
    }

    const CapturedOutput next = run_suite(NATIVE_KIV, {"--exact", "native_setup"}, {{"TMPDIR", tmp.path().string()}});
    EXPECT_EQ(next.exit_code(), 0) << next.stdout_bytes << next.stderr_bytes;
    // A kiv of the killed run that still runs (where it got no parent-death
    // signal) is ended, and the line says so after its first part.
    EXPECT_EQ(next.stderr_bytes.rfind("warning: removed 1 home left by runs that are no longer running", 0), 0u)
        << next.stderr_bytes;
    EXPECT_EQ(next.stderr_bytes.back(), '\n');
    EXPECT_FALSE(tmp.holds_a_home());
    // The plain POSIX build neither gives the parent-death signal nor finds
    // the processes of a run that was killed.
    if (platform::tracks_descendants()) {
        EXPECT_EQ(leftover_processes(marker), std::vector<int>{});
    }
}

struct SweepRow {
    const char* name;
    // The run's lock file: absent, held by a live process, or left free.
    enum class Lock { none, held, free } lock;
    bool removed;
};

[[maybe_unused]] void PrintTo(const SweepRow& row, std::ostream* os) { *os << row.name; }

class StaleHomes : public ::testing::TestWithParam<SweepRow> {};

// A run's homes are named after it, and it holds the lock of its file
// beside them for as long as it runs: the homes of a run whose lock is free
// (or gone) are removed with the file, those of a live one never.
TEST_P(StaleHomes, GoOnlyWhenTheirRunsLockIsFree) {
    const SweepRow& row = GetParam();
    PrivateTmp tmp;
    const std::string run = "abcdefghij12";
    const fs::path home = tmp.path() / (std::string(home_name_prefix) + run + "-Home01");
    const std::string lock_name = std::string(home_name_prefix) + run + ".lock";
    fs::create_directories(home / ".yzk");
    UniqueFd lock;
    if (row.lock != SweepRow::Lock::none) {
        const UniqueFd dir(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        lock = create_locked_file(dir.get(), lock_name.c_str(), 0600);
        ASSERT_TRUE(lock);
        if (row.lock == SweepRow::Lock::free) lock.reset();
    }
    const CapturedOutput next = run_suite(NATIVE_KIV, {"--exact", "native_setup"}, {{"TMPDIR", tmp.path().string()}});
    EXPECT_EQ(next.exit_code(), 0) << next.stdout_bytes << next.stderr_bytes;
    EXPECT_EQ(next.stderr_bytes,
              row.removed ? "warning: removed 1 home left by runs that are no longer running\n" : "");
    EXPECT_EQ(fs::exists(home), !row.removed);
    EXPECT_EQ(fs::exists(tmp.path() / lock_name), row.lock == SweepRow::Lock::held);
}

INSTANTIATE_TEST_SUITE_P(Locks, StaleHomes,
                         ::testing::Values(SweepRow{"live_run", SweepRow::Lock::held, false},
                                           SweepRow{"run_gone", SweepRow::Lock::free, true},
                                           SweepRow{"no_lock_file", SweepRow::Lock::none, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A run in a pid namespace of its own (as in many containers) shares the
// temporary directory with a run outside it: neither takes the other's
// homes for those of a run that is gone, so the inner run passes.
TEST(StaleHomeSweep, ARunInAnotherPidNamespaceIsNeverSwept) {
    if (::geteuid() != 0 || ::access("/usr/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "a pid namespace needs root and unshare";
    if (test::run_shell("/usr/bin/unshare -pf --mount-proc true").exit_code != 0)
        GTEST_SKIP() << "no pid namespace can be made here";
    PrivateTmp tmp;
    const std::string marker = unique_marker();
    EndLeftovers end_leftovers(marker);
    test::ProcessRequest request;
    request.argv = {"/usr/bin/unshare", "-pf", "--mount-proc", NATIVE_KIV};
    request.env = {{"TMPDIR", tmp.path().string()}, {"NK_TEST_MARKER", marker}};
    test::Process inner(request);
    ASSERT_TRUE(eventually([&] {
        for (const std::string& name : tmp.entries()) {
            if (name.rfind(home_name_prefix, 0) == 0 && name.find(".lock") == std::string::npos) return true;
        }
        return false;
    })) << "the inner run made no home";
    const CapturedOutput outer = run_suite(NATIVE_KIV, {"--exact", "native_setup"}, {{"TMPDIR", tmp.path().string()}});
    EXPECT_EQ(outer.exit_code(), 0) << outer.stdout_bytes << outer.stderr_bytes;
    EXPECT_EQ(outer.stderr_bytes, "");
    const test::ProcessResult result = inner.finish(Clock::now() + std::chrono::seconds(120));
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_FALSE(tmp.holds_a_home());
}

// Whether `pid` runs (not a zombie).
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field, state;
    stat >> field >> field >> state;
    return stat && state != "Z";
}

// A run that is gone left its home and two processes that name it as HOME:
// one a kiv of that run would be (HOME, USERPROFILE and YZK_HOME all the
// run's), which is ended and named; one that is no kiv, which is left alone.
TEST(StaleHomeSweep, OnlyTheKivsOfARunThatIsGoneAreEndedAndTheSweepSaysSo) {
    PrivateTmp tmp;
    const std::string marker = unique_marker();
    EndLeftovers end_leftovers(marker);
    const fs::path home = tmp.path() / (std::string(home_name_prefix) + "abcdefghij12-Home01");
    fs::create_directories(home);
    auto start = [&](test::EnvChanges env) {
        test::ProcessRequest request;
        request.argv = {"/bin/sleep", "60"};
        env["NK_TEST_MARKER"] = marker;
        request.env = std::move(env);
        return test::Process(request);
    };
    test::Process kiv = start({{"HOME", home.string()},
                               {"USERPROFILE", home.string()},
                               {"YZK_HOME", (home / ".yzk").string()}});
    test::Process other = start({{"HOME", home.string()}});
    const pid_t kiv_pid = kiv.pid();
    const CapturedOutput next = run_suite(NATIVE_KIV, {"--exact", "native_setup"}, {{"TMPDIR", tmp.path().string()}});
    EXPECT_EQ(next.exit_code(), 0) << next.stdout_bytes << next.stderr_bytes;
    EXPECT_TRUE(running(other.pid()));
    if (platform::tracks_descendants()) {
        EXPECT_EQ(next.stderr_bytes, "warning: removed 1 home left by runs that are no longer running; ended 1 "
                                     "process of theirs still running: sleep (pid " +
                                         std::to_string(kiv_pid) + ")\n");
        EXPECT_FALSE(running(kiv_pid));
    } else {
        // Processes cannot be looked for here: none is ended.
        EXPECT_EQ(next.stderr_bytes, "warning: removed 1 home left by runs that are no longer running\n");
        EXPECT_TRUE(running(kiv_pid));
    }
    EXPECT_FALSE(fs::exists(home));
}

// A 3000-level chain in a home, with the usual limit of 1024 descriptors:
// the home goes, and no run warns about it.
TEST(DeepHome, GoesWithTheUsualDescriptorLimit) {
    if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit is needed to set the limit";
    PrivateTmp tmp;
    for (int run = 0; run < 2; ++run) {
        const CapturedOutput out =
            run_suite("/usr/bin/prlimit", {"--nofile=1024:1024", NATIVE_KIV_HOSTILE, "--exact", "native_setup"},
                      {{"KIV_FAULT", "setup_deep_chain"}, {"TMPDIR", tmp.path().string()}});
        EXPECT_EQ(out.exit_code(), 0) << out.stdout_bytes << out.stderr_bytes;
        EXPECT_EQ(out.stderr_bytes, "");
        EXPECT_FALSE(tmp.holds_a_home());
    }
}

// What cannot be removed (a file of another user in a sticky folder of the
// home, as a user whom that binds) is said once, by the run that finds it,
// and not again by every later run.
TEST(UnremovableHome, IsReportedOnce) {
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "a second user needs root and setpriv";
    PrivateTmp tmp;
    ::chmod(tmp.path().c_str(), 01777);
    const fs::path home = tmp.path() / (std::string(home_name_prefix) + "abcdefghij12-Home01");
    fs::create_directories(home / "sticky");
    ::chmod((home / "sticky").c_str(), 01777);
    test::write_file(home / "sticky" / "roots", "");
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    const std::vector<std::string> args = {"--reuid=65534", "--regid=65534", "--clear-groups", NATIVE_KIV,
                                           "--exact", "native_setup"};
    const CapturedOutput first = run_suite("/usr/bin/setpriv", args, {{"TMPDIR", tmp.path().string()}});
    EXPECT_EQ(first.exit_code(), 0) << first.stdout_bytes << first.stderr_bytes;
    EXPECT_EQ(first.stderr_bytes.rfind("warning: could not remove the home " + home.string() + ": ", 0), 0u)
        << first.stderr_bytes;
    EXPECT_NE(first.stderr_bytes.find("; it is left as " + home.string() + ".unremovable, which later runs leave "
                                      "alone\n"),
              std::string::npos)
        << first.stderr_bytes;
    const CapturedOutput second = run_suite("/usr/bin/setpriv", args, {{"TMPDIR", tmp.path().string()}});
    EXPECT_EQ(second.exit_code(), 0) << second.stdout_bytes << second.stderr_bytes;
    EXPECT_EQ(second.stderr_bytes, "");
}

}  // namespace
}  // namespace nk
