// The suite on Windows against kivs that misbehave as processes: one that
// never exits, one that crashes, ones that leave processes running (holding
// its output, detached from it, trying to leave its job, many of them), a
// listener that floods its output or never ends, a directory that cannot be
// removed as it stands. The suite under test is built against the kiv double
// with wait bounds of 30 s (for a one-shot command and for the listener),
// which only a fault reaches, however slowly a loaded Wine starts programs
// or moves bytes. Every run must end with the right verdicts and exit
// status, and leave no process (nothing in the job the test runs it in) and
// no home.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runner/text/wide_text.h"
#include "tests/e2e/windows/windows_run.h"
#include "tests/support/verdicts.h"

namespace nk {
namespace {

using namespace std::chrono_literals;

struct HostileRow {
    const char* fault;
    // Cases that must fail, each with the beginning of its message.
    std::vector<std::pair<const char*, const char*>> failures;
    // Whether the run ends processes that a kiv left running, and the exact
    // warning where its count is known.
    bool leaves_processes = false;
    const char* warning = nullptr;
    std::vector<EnvChange> env = {};
};

[[maybe_unused]] void PrintTo(const HostileRow& row, std::ostream* os) { *os << row.fault; }

class HostileKiv : public ::testing::TestWithParam<HostileRow> {};

TEST_P(HostileKiv, RunEndsWithRightVerdictsLeavingNothing) {
    const HostileRow& row = GetParam();
    test::PrivateTemp temp;
    std::vector<EnvChange> env = temp.as_temp();
    env.push_back({"KIV_FAULT", row.fault});
    env.push_back({"KIV_SESSION_ID", std::nullopt});
    env.insert(env.end(), row.env.begin(), row.env.end());
    // The deferred case runs its deferred send a fixed 500 ms after it
    // started its listener, which must have made its perch by then. Under a
    // loaded Wine one start can take that long, so where the fault is not
    // aimed at that case it is left out of the run: its verdict there would
    // tell the machine's load, not the suite's handling of the fault.
    const std::string deferred_case = "deferred_send_does_not_wake_idle_poll";
    const bool aims_at_deferred =
        std::any_of(row.failures.begin(), row.failures.end(),
                    [&](const std::pair<const char*, const char*>& failure) { return failure.first == deferred_case; });
    std::vector<std::string> args;
    if (!aims_at_deferred) args = {"--skip", deferred_case};
    // Against a kiv that hangs, the run used to wait for ever. Its bounds
    // are 30 s, and a run meets them a few times at most: this guard is far
    // beyond any run that ends.
    const test::SuiteRun run = test::run_suite(NATIVE_KIV_HOSTILE, args, env, 600s);
    const std::string& report = run.output.stdout_bytes;
    const std::string& errors = run.output.stderr_bytes;
    EXPECT_EQ(run.output.exit_code(), row.failures.empty() ? 0 : 101) << report << errors;

    test::expect_verdicts(report, row.failures,
                          aims_at_deferred ? std::set<std::string>{} : std::set<std::string>{deferred_case});

    const bool said = errors.find("warning: ended ") != std::string::npos &&
                      errors.find(" that kiv left running\n") != std::string::npos;
    EXPECT_EQ(said, row.leaves_processes) << errors;
    if (row.warning) {
        EXPECT_NE(errors.find(row.warning), std::string::npos) << errors;
    }
    EXPECT_EQ(run.left_running, std::vector<std::string>{});
    EXPECT_EQ(temp.entries(), std::vector<std::string>{}) << "a home was left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HostileKiv,
    ::testing::Values(
        HostileRow{"hang_list",
                   {{"native_list_empty", "failed to run kiv list: kiv did not exit within 30 s and was ended"}}},
        // A crash reads as a run without an exit code.
        HostileRow{"deliver_crashes",
                   {{"native_deliver", "equality check failed: deliver should exit 0\n  actual: -1\n"},
                    {"native_deliver_no_target",
                     "equality check failed: deliver to nonexistent should exit 1\n  actual: -1\n"},
                    {"native_deliver_with_both_args_backward_compat",
                     "equality check failed: deliver with both args should exit 0\n  actual: -1\n"},
                    {"native_deliver_without_from_arg_resolution_error",
                     "equality check failed: deliver without from should exit 1 when resolution fails\n  actual: -1\n"},
                    {"native_poll_and_deliver", "deliver should confirm SENT:p2ptest, got: "},
                    {"native_spool_fallback", "equality check failed\n  actual: -1\n"}}},
        HostileRow{"leave_pipe_holder", {}, true},
        HostileRow{"leave_grouped", {}, true},
        // Detached, and trying to break away from its job: still in it.
        HostileRow{"setup_setsid_daemon", {}, true},
        HostileRow{"poll_leaves_pipe_holder", {}, true},
        HostileRow{"poll_floods_stderr", {}},
        HostileRow{"poll_never_exits",
                   {{"native_poll_and_deliver", "failed to wait for poll: the listener did not end within 30 s"},
                    {"native_spool_fallback", "failed to wait for poll spool: the listener did not end within 30 s"},
                    {"deferred_send_does_not_wake_idle_poll",
                     "normal send did not wake poll within 2 s; captured stdout: \""}},
                   true},
        HostileRow{"unremovable_dir", {}},
        HostileRow{"list_floods_stdout",
                   {{"native_list_empty", "failed to run kiv list: kiv did not exit within 30 s and was ended"}}},
        // 200 MB on standard error, read (and cut) within the bound.
        HostileRow{"send_floods_stderr",
                   {{"deferred_send_does_not_wake_idle_poll",
                     "equality check failed: kiv send --deferred should exit 0; stderr: ....."},
                    {"native_send_without_from_resolution_error",
                     "send without from should show resolution error, got: ....."}}},
        // A listener still writing at its bound gets the listener's verdict.
        HostileRow{"poll_floods_stdout",
                   {{"deferred_send_does_not_wake_idle_poll",
                     "equality check failed: kiv send --deferred should exit 0; stderr: NO_PERCH:parent"},
                    {"native_poll_and_deliver", "deliver should confirm SENT:p2ptest, got: NO_PERCH:p2ptest"},
                    {"native_spool_fallback", "failed to wait for poll spool: the listener did not end within 30 s"}}},
        // Ctrl+Break to its own process group reaches no one else.
        HostileRow{"poll_kills_its_group", {}},
        // Every one is counted, whatever becomes of it. (Starting a process
        // costs tens of milliseconds under Wine, and more on a loaded
        // machine: 20 take seconds at most, far from the bound.)
        HostileRow{"list_leaves_sleepers", {}, true, "warning: ended 1 process that kiv left running\n",
                   {{"KIV_FAULT_SLEEPERS", "1"}}},
        HostileRow{"list_leaves_sleepers", {}, true, "warning: ended 20 processes that kiv left running\n",
                   {{"KIV_FAULT_SLEEPERS", "20"}}},
        // A process without HOME that makes the home again after its case
        // removed it: the home goes once the process has been ended.
        HostileRow{"setup_daemon_remakes_home", {}, true}),
    [](const auto& info) {
        std::string name = info.param.fault;
        for (const EnvChange& change : info.param.env) name += "_" + change.value.value_or("unset");
        return name;
    });

// A failing case keeps its evidence in NATIVE_KIV_KEEP, in a folder made
// anew: a file already named like the case's folder is left alone and the
// folder named apart, a link planted inside is never written through, the
// home moves in whole, and the record says where.
TEST(WindowsKeep, KeepsInAFolderOfItsOwnBesideWhatIsThere) {
    test::PrivateTemp temp;
    test::PrivateTemp keep("nk-keep");
    std::ofstream(keep.path() / "native_deliver", std::ios::binary) << "not a folder\n";
    std::vector<EnvChange> env = temp.as_temp();
    env.push_back({"KIV_FAULT", "deliver_crashes"});
    env.push_back({"NATIVE_KIV_KEEP", path_text(keep.path())});
    const test::SuiteRun run = test::run_suite(NATIVE_KIV_HOSTILE, {"--exact", "native_deliver"}, env, 600s);
    EXPECT_EQ(run.output.exit_code(), 101) << run.output.stdout_bytes << run.output.stderr_bytes;
    const std::filesystem::path folder = keep.path() / "native_deliver-2";
    EXPECT_NE(run.output.stdout_bytes.find("note: the home, transcript.txt and replay.sh of this case are kept in " +
                                           path_text(folder) + "\n"),
              std::string::npos)
        << run.output.stdout_bytes << run.output.stderr_bytes;
    std::ifstream planted(keep.path() / "native_deliver", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(planted), {}), "not a folder\n");
    std::ifstream transcript(folder / "transcript.txt", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(transcript), {}};
    EXPECT_EQ(text.rfind("transcript of native_deliver", 0), 0u) << text;
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "replay.sh"));
    EXPECT_TRUE(std::filesystem::is_directory(folder / "home"));
    EXPECT_EQ(temp.entries(), std::vector<std::string>{}) << "a home or a lock was left behind";
}

// A folder of the user's own named like the case's folder (one that holds
// what no run writes there) is left as it is, and the evidence goes beside
// it.
TEST(WindowsKeep, LeavesAUsersOwnFolderAlone) {
    test::PrivateTemp temp;
    test::PrivateTemp keep("nk-keep");
    std::filesystem::create_directory(keep.path() / "native_deliver");
    std::ofstream(keep.path() / "native_deliver" / "my_notes.txt", std::ios::binary) << "mine\n";
    std::vector<EnvChange> env = temp.as_temp();
    env.push_back({"KIV_FAULT", "deliver_crashes"});
    env.push_back({"NATIVE_KIV_KEEP", path_text(keep.path())});
    const test::SuiteRun run = test::run_suite(NATIVE_KIV_HOSTILE, {"--exact", "native_deliver"}, env, 180s);
    EXPECT_EQ(run.output.exit_code(), 101) << run.output.stdout_bytes << run.output.stderr_bytes;
    const std::filesystem::path folder = keep.path() / "native_deliver-2";
    EXPECT_NE(run.output.stdout_bytes.find("note: the home, transcript.txt and replay.sh of this case are kept in " +
                                           path_text(folder) + "\n"),
              std::string::npos)
        << run.output.stdout_bytes << run.output.stderr_bytes;
    std::ifstream notes(keep.path() / "native_deliver" / "my_notes.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(notes), {}), "mine\n");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "home"));
    EXPECT_EQ(temp.entries(), std::vector<std::string>{}) << "a home or a lock was left behind";
}

// This build has no reader of debug information for Windows: a failure
// record that asks for its stack says so.
TEST(WindowsStackTrace, SaysThatNoSymbolsAreAvailable) {
    test::PrivateTemp temp;
    std::vector<EnvChange> env = temp.as_temp();
    env.push_back({"KIV_FAULT", "hang_list"});
    env.push_back({"NATIVE_KIV_BACKTRACE", "1"});
    const test::SuiteRun run = test::run_suite(NATIVE_KIV_HOSTILE, {"--exact", "native_list_empty"}, env, 600s);
    EXPECT_EQ(run.output.exit_code(), 101);
    EXPECT_NE(run.output.stdout_bytes.find("failed to run kiv list: kiv did not exit within 30 s and was ended\n"
                                           "stack backtrace: no symbols are available (this build reads no debug "
                                           "information)\n"),
              std::string::npos)
        << run.output.stdout_bytes;
}

}  // namespace
}  // namespace nk
