// The tests' way to start a process, as only Windows needs it proven:
// environment names without regard to case in a sorted block, pipes that
// reach their own child alone, a job that ends what a child leaves, a crash
// that comes back as its exception code, and a temporary directory that
// goes with its read-only entries.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace nk::test {
namespace {

using namespace std::chrono_literals;

// A wait with a zero timeout only asks for the state: WAIT_TIMEOUT means the process object is not
// yet signalled, so the process still runs. A pid that cannot be opened counts as not running.
bool running(DWORD pid) {
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return false;
    bool alive = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return alive;
}

// Here the wait may last up to the guard. A pid that can no longer be opened counts as ended, and
// the open handle keeps the pid from being reused during the wait.
bool ends_within(DWORD pid, std::chrono::milliseconds guard) {
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return true;
    bool ended = ::WaitForSingleObject(process, static_cast<DWORD>(guard.count())) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return ended;
}

TEST(WindowsProcess, EnvironmentNamesCompareWithoutCaseAndComeSorted) {
    const std::vector<std::string> base = {"Path=C:\\old", "b=1", "=C:=C:\\dir", "A=2", "NK_MIXED_Case=old"};
    // PATH replaces Path and brings its own spelling, the null value removes NK_MIXED_Case, and c
    // is new.
    const std::vector<std::string> entries =
        environment_with({{"PATH", "C:\\new"}, {"nk_mixed_case", std::nullopt}, {"c", "3"}}, base);
    // Compared by bytes, PATH would come before b; it comes last here because the order ignores
    // case. The entry whose name itself starts with an equals sign stays whole and sorts ahead of
    // the letters.
    EXPECT_EQ(entries, (std::vector<std::string>{"=C:=C:\\dir", "A=2", "b=1", "c=3", "PATH=C:\\new"}));

    ProcessRequest request;
    request.argv = {NK_TEST_CHILD, "env", "NK_MIXED_CASE"};
    request.environment = environment_with({{"NK_MIXED_CASE", "the test's own"}});
    // The change is spelled differently from the variable it must override, and the child asks for
    // the upper-case name.
    request.env = {{"nk_mixed_case", "changed"}};
    ProcessResult r = run_process(request);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, std::string("changed") + '\0');
}

TEST(WindowsProcess, AChildsPipesReachNoChildStartedAtTheSameTime) {
    // Had a sleeper taken over a quick child's output pipe, that child's
    // output would not end before the sleeper.
    std::atomic<bool> done{false};
    // Written by the thread and read only after join, so it needs no lock; done is read while both
    // threads run and is atomic.
    std::string failure;
    std::thread sleepers([&] {
        std::deque<Process> started;
        for (int i = 0; i < 30 && !done; ++i) {
            ProcessRequest request;
            request.argv = {NK_TEST_CHILD, "sleep"};
            request.own_group = true;
            try {
                started.emplace_back(request);
            } catch (const std::runtime_error& error) {
                // An exception leaving the thread's function would terminate the whole test
                // program, so its text is kept for the check after join.
                failure = error.what();
                return;
            }
            // The ninth sleeper pushes out the oldest, so at most eight stay while new ones keep
            // starting.
            if (started.size() > 8) started.pop_front();
        }
    });
    int timed_out = 0;
    for (int i = 0; i < 30; ++i) {
        ProcessRequest request;
        request.argv = {NK_TEST_CHILD, "exit", "0"};
        request.time_limit = 20s;
        // A pipe end held by a sleeper would show here as a run that reaches its 20 s limit.
        if (run_process(request).timed_out) ++timed_out;
    }
    done = true;
    sleepers.join();
    EXPECT_EQ(timed_out, 0);
    EXPECT_EQ(failure, "");
}

TEST(WindowsProcess, WhatAChildLeavesRunningEndsWithItsProcess) {
    DWORD left = 0;
    {
        ProcessRequest request;
        request.argv = {NK_TEST_CHILD, "leave"};
        Process process(request);
        // Waits for the line feed, since a pid read in pieces could be cut short and name another
        // process.
        ASSERT_TRUE(process.read_until([&] { return process.out().find('\n') != std::string::npos; },
                                       Process::Clock::now() + 60s))
            << process.err();
        left = static_cast<DWORD>(std::stoul(process.out()));
        EXPECT_TRUE(running(left));
    }
    // The block has destroyed the Process by now; the wait allows for an end that is not
    // immediate.
    EXPECT_TRUE(ends_within(left, 10s));
}

TEST(WindowsProcess, ACrashComesBackAsItsExceptionCode) {
    ProcessRequest request;
    request.argv = {NK_TEST_CHILD, "crash"};
    request.time_limit = 60s;
    ProcessResult r = run_process(request);
    EXPECT_FALSE(r.timed_out);
    // The code has its top bit set and is negative as a signed 32-bit number, so it is compared as
    // unsigned.
    EXPECT_EQ(static_cast<unsigned>(r.exit_code), 0xC0000005u);
    EXPECT_EQ(r.signal, 0);
}

TEST(WindowsProcess, ATemporaryDirectoryGoesWithItsReadOnlyEntries) {
    std::filesystem::path kept;
    {
        TempDir dir;
        kept = dir.path();
        std::filesystem::create_directories(dir.path() / "locked" / "inner");
        write_file(dir.path() / "locked" / "inner" / "file", "x");
        for (const auto& path : {dir.path() / "locked" / "inner" / "file", dir.path() / "locked" / "inner",
                                 dir.path() / "locked"}) {
            ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
        }
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace nk::test
