// The suite against kivs that misbehave as processes: one that never exits,
// one that leaves processes running (holding its output, in its group, as a
// daemon), a listener that floods its standard error or never ends, a
// directory that cannot be removed. The suite under test is built against
// the kiv double with short wait bounds (3 s for a one-shot command and for
// the listener), so each run takes seconds. Every run must end in bounded
// time with the right verdicts and exit status, and leave no process and no
// home behind.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/platform.h"
#include "fixtures/process.h"
#include "tests/support/drain_streams.h"
#include "runner/case/case_descriptor.h"
#include "tests/support/suite_run.h"

namespace nk {
namespace {

using Clock = std::chrono::steady_clock;
using nk::test::failure_message;
using nk::test::leftover_processes;
using nk::test::EndLeftovers;
using nk::test::PrivateTmp;
using nk::test::run_suite;
using nk::test::unique_marker;


// Where the processes a fault leaves running are.
enum class Leftovers {
    none,
    in_group,  // in the command's process group: found on every platform
    outside,   // a daemon, or below the listener: found where descendants are tracked
};

struct HostileRow {
    const char* fault;
    // Cases that must fail, each with the beginning of its message.
    std::vector<std::pair<const char*, const char*>> failures;
    Leftovers leftovers;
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
    const CapturedOutput out = run_suite(NATIVE_KIV_HOSTILE, {},
                                         {{"KIV_FAULT", row.fault},
                                          {"TMPDIR", tmp.path().string()},
                                          {"NATIVE_KIV_BACKTRACE", "1"},
                                          {"KIV_SESSION_ID", std::nullopt}},
                                         marker);
    const auto elapsed = Clock::now() - start;
    const std::string& report = out.stdout_bytes;

    // Against a kiv that hangs, the run used to wait for ever; the bounds
    // here are 3 s, so this is far beyond any honest run.
    EXPECT_LT(elapsed, std::chrono::seconds(40)) << report;
    EXPECT_EQ(out.exit_code(), row.failures.empty() ? 0 : 101) << report << out.stderr_bytes;

    std::set<std::string> failing;
    for (const auto& [case_name, message] : row.failures) {
        failing.insert(case_name);
        EXPECT_NE(report.find("test " + std::string(case_name) + " ... FAILED\n"), std::string::npos) << report;
        EXPECT_EQ(failure_message(report, case_name).rfind(message, 0), 0u)
            << case_name << " failed with:\n" << failure_message(report, case_name);
    }
    for (const CaseDescriptor& c : case_table()) {
        if (failing.count(std::string(c.name)) != 0) continue;
        EXPECT_NE(report.find("test " + std::string(c.name) + " ... ok\n"), std::string::npos)
            << c.name << " should pass:\n" << report;
    }

    const bool found = row.leftovers == Leftovers::in_group ||
                       (row.leftovers == Leftovers::outside && platform::tracks_descendants());
    const bool said = out.stderr_bytes.find("warning: ended ") != std::string::npos &&
                      out.stderr_bytes.find(" that kiv left running\n") != std::string::npos;
    EXPECT_EQ(said, found) << out.stderr_bytes;
    if (row.leftovers != Leftovers::outside || platform::tracks_descendants()) {
        EXPECT_EQ(leftover_processes(marker), std::vector<int>{});
    }
    EXPECT_FALSE(tmp.holds_a_home());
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
        HostileRow{"poll_leaves_pipe_holder", {}, Leftovers::outside},
        HostileRow{"poll_floods_stderr", {}, Leftovers::none},
        HostileRow{"poll_never_exits",
                   {{"native_poll_and_deliver", "failed to wait for poll: the listener did not end within 3 s"},
                    {"native_spool_fallback", "failed to wait for poll spool: the listener did not end within 3 s"},
                    {"deferred_send_does_not_wake_idle_poll",
                     "normal send did not wake poll within 2 s; captured stdout: \""}},
                   Leftovers::outside},
        HostileRow{"unremovable_dir", {}, Leftovers::none}),
    [](const auto& info) { return std::string(info.param.fault); });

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
    std::thread drain([&] {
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
