// The built suite on Windows, run as a user runs it: the whole run against
// the reference kiv, leaving no process and no home; a kiv and a temporary
// folder with names beyond ASCII; a suite that is killed, whose kivs end
// with it and whose homes the next run removes; and Ctrl+Break.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/process/home_dirs.h"
#include "runner/text/wide_text.h"
#include "tests/e2e/windows/windows_run.h"
#include "tests/support/verdicts.h"

namespace nk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::PrivateTemp;
using test::run_suite;


using test::expect_whole_passing_report;

TEST(WindowsSuite, WholeRunPassesAndLeavesNothing) {
    PrivateTemp temp;
    const test::SuiteRun run = run_suite(NATIVE_KIV, {}, temp.as_temp());
    EXPECT_EQ(run.output.exit_code(), 0) << run.output.stdout_bytes << run.output.stderr_bytes;
    EXPECT_EQ(run.output.stderr_bytes, "");
    expect_whole_passing_report(run.output.stdout_bytes);
    EXPECT_EQ(run.left_running, std::vector<std::string>{});
    EXPECT_EQ(temp.entries(), std::vector<std::string>{}) << "a home or a lock was left behind";
}

// The reference kiv copied into a folder named beyond ASCII, and a
// temporary folder named so too: the paths reach the Windows API intact.
TEST(WindowsSuite, PathsBeyondAsciiWork) {
    PrivateTemp temp("nk-test-caf\xc3\xa9-\xe6\x97\xa5\xe6\x9c\xac");
    const test::SuiteRun run = run_suite(NATIVE_KIV_UNICODE, {}, temp.as_temp());
    EXPECT_EQ(run.output.exit_code(), 0) << run.output.stdout_bytes << run.output.stderr_bytes;
    expect_whole_passing_report(run.output.stdout_bytes);
    EXPECT_EQ(run.left_running, std::vector<std::string>{});
    EXPECT_EQ(temp.entries(), std::vector<std::string>{});
}

// A suite killed outright (a cancelled CI job) takes every kiv with it: its
// jobs close when it dies. The homes it made are left, and the next run
// removes them, since the lock of the killed run is free.
TEST(WindowsSuite, KilledSuiteTakesItsKivsAndTheNextRunRemovesItsHomes) {
    PrivateTemp temp;
    SpawnRequest request;
    request.program = NATIVE_KIV;
    request.args = {"--test-threads", "2"};
    request.environment = environment_with(temp.as_temp());
    auto spawned = spawn_child(request);
    ASSERT_TRUE(spawned.ok()) << spawned.error().description;
    SpawnedChild& suite = spawned.value();

    // Once a case has finished, homes of the run exist and kivs run.
    std::string seen;
    const StreamEnd end = read_stream(
        suite.stdout_fd.get(), suite.process.watch(), 0ms,
        [&](std::string_view bytes) {
            seen.append(bytes);
            return seen.find(" ... ok\n") == std::string::npos;
        },
        Clock::now() + 300s);
    ASSERT_FALSE(end.timed_out) << seen;
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, suite.process.pid());
    ASSERT_NE(process, nullptr);
    ASSERT_TRUE(TerminateProcess(process, 9));
    CloseHandle(process);
    ASSERT_TRUE(suite.process.wait_until(Clock::now() + 60s, false).ok());

    EXPECT_EQ(test::wait_until_job_empty(suite.process.job(), 30s), std::vector<std::string>{})
        << "kivs of the killed suite are still running";

    const test::SuiteRun next = run_suite(NATIVE_KIV, {"--exact", "native_list_empty"}, temp.as_temp());
    EXPECT_EQ(next.output.exit_code(), 0) << next.output.stdout_bytes << next.output.stderr_bytes;
    EXPECT_NE(next.output.stderr_bytes.find(" left by runs that are no longer running\n"), std::string::npos)
        << next.output.stderr_bytes;
    EXPECT_EQ(temp.entries(), std::vector<std::string>{});
}

// Ctrl+Break stops a run as SIGINT does on POSIX: no case starts after it,
// the JSON report ends as a whole document, and the suite ends as Ctrl+C
// ends a console program.
TEST(WindowsSuite, CtrlBreakEndsTheRunAndItsDocument) {
    // Made here, a console would be of this process alone (and Wine makes
    // none without a display, after a long wait): a console to share is
    // needed.
    if (GetConsoleCP() == 0)
        GTEST_SKIP() << "no console to send Ctrl+Break through: this test runs without one (as under Wine "
                        "here, or in a CI job)";
    PrivateTemp temp;
    SpawnRequest request;
    request.program = NATIVE_KIV;
    request.args = {"--format", "json", "-Z", "unstable-options", "--test-threads", "1"};
    std::vector<EnvChange> env = temp.as_temp();
    env.push_back({"NATIVE_KIV_UNSTABLE", "1"});
    request.environment = environment_with(env);
    auto spawned = spawn_child(request);
    ASSERT_TRUE(spawned.ok()) << spawned.error().description;
    SpawnedChild& suite = spawned.value();
    std::string seen;
    (void)read_stream(
        suite.stdout_fd.get(), suite.process.watch(), 0ms,
        [&](std::string_view bytes) {
            seen.append(bytes);
            return seen.find("{ \"type\": \"test\", \"event\": \"started\"") == std::string::npos;
        },
        Clock::now() + 60s);
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, suite.process.pid()))
        GTEST_SKIP() << "Ctrl+Break cannot be sent here (error " << GetLastError() << ")";
    const ChildDrain rest = drain_child(suite.process, UniqueFd(), "", std::move(suite.stdout_fd),
                                        std::move(suite.stderr_fd), Clock::now() + 60s, 2000ms);
    auto status = suite.process.wait_until(Clock::now() + 60s, false);
    ASSERT_TRUE(status.ok() && status.value());
    EXPECT_EQ(status.value()->describe(), "exception: 0xC000013A (ended by Ctrl+C)");
    const std::string report = seen + rest.out.bytes.text();
    EXPECT_NE(report.find("{ \"type\": \"suite\", \"event\": \"failed\""), std::string::npos) << report;
    EXPECT_EQ(test::wait_until_job_empty(suite.process.job(), 30s), std::vector<std::string>{});
    EXPECT_EQ(temp.entries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace nk
