// The tests' one way to start a process, proven with a child of its own
// (test_child_*.cpp): arguments arrive unchanged, input and output flow both
// ways at once, exit statuses come back, and a bound ends a child that
// hangs.
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace nk::test {
namespace {

using namespace std::chrono_literals;

ProcessResult run_child(std::vector<std::string> args, const std::string& input = {}) {
    ProcessRequest request;
    request.argv = {NK_TEST_CHILD};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.in = Stream::pipe;
    request.stdin_bytes = input;
    request.time_limit = 60s;
    return run_process(request);
}

std::vector<std::string> split_at_nul(const std::string& text) {
    std::vector<std::string> parts;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\0', at);
        if (end == std::string::npos) end = text.size();
        parts.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

TEST(Process, EveryArgumentReachesTheChildUnchanged) {
    const std::vector<std::string> hostile = {
        "",
        " ",
        "two words",
        "\"",
        "\"quoted\"",
        "\\",
        "trailing backslash\\",
        "\\\\server\\share\\",
        "a\\\\\"b",
        "a\\\"b",
        "\\\"",
        "tab\there",
        "line\nend",
        "%PATH% $HOME `x` ^&|<>()",
        "*?[]",
        "-",
        "--flag=value with spaces",
        "\xc3\xbc" "n\xc3\xaf" "c\xc3\xb8" "d\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x90\xa6",
    };
    std::vector<std::string> args = {"args"};
    args.insert(args.end(), hostile.begin(), hostile.end());
    ProcessResult r = run_child(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::size_t split = r.out.find("--\n");
    ASSERT_NE(split, std::string::npos) << r.out;
    // Both ways a Windows program may split its command line (on POSIX the
    // same list twice).
    for (const std::string& view : {r.out.substr(0, split), r.out.substr(split + 3)}) {
        std::vector<std::string> got = split_at_nul(view);
        ASSERT_EQ(got.size(), hostile.size()) << view;
        for (std::size_t i = 0; i < hostile.size(); ++i) EXPECT_EQ(got[i], hostile[i]) << "argument " << i;
    }
}

TEST(Process, InputAndOutputFlowBothWaysAtOnce) {
    // More than a pipe holds in each direction: a child that writes while
    // the test still writes must not block either.
    std::string input;
    for (int i = 0; input.size() < 2 * 1024 * 1024; ++i) input += "line " + std::to_string(i) + "\n";
    ProcessResult r = run_child({"cat"}, input);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, input);
}

TEST(Process, ExitStatusesComeBack) {
    for (int code : {0, 1, 2, 101, 255}) {
        ProcessResult r = run_child({"exit", std::to_string(code)});
        EXPECT_EQ(r.exit_code, code);
        EXPECT_EQ(r.signal, 0);
        EXPECT_FALSE(r.timed_out);
    }
}

TEST(Process, AChildPastItsBoundIsEndedAndSaysSo) {
    ProcessRequest request;
    request.argv = {NK_TEST_CHILD, "sleep"};
    request.own_group = true;
    request.time_limit = 300ms;
    ProcessResult r = run_process(request);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_EQ(r.signal, kill_signal);
}

TEST(TempDir, ATemporaryDirectoryGoesWithEverythingInIt) {
    std::filesystem::path kept;
    {
        TempDir dir("nk-t\xc3\xa9st-\xe6\x97\xa5");
        kept = dir.path();
        std::filesystem::create_directories(dir.path() / "a" / "b");
        write_file(dir.path() / "a" / "b" / "file", "x");
        EXPECT_EQ(read_file(text_path(dir.file("a")) / "b" / "file"), "x");
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace nk::test
