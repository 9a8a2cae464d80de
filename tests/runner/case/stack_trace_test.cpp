// Stack traces of this test's own frames, whose names and lines are known
// here: where a trace starts and ends, the lines of an inlined check and of
// the function it was inlined into, and what the same executable says
// without debug information and stripped. This file is always compiled with
// full debug information (tests/CMakeLists.txt).
#include "runner/case/stack_trace.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace nk {
namespace {

volatile int keep_frames = 0;  // keeps calls from becoming tail calls

// What a failing check does: take the trace from its caller on.
[[gnu::noinline]] std::string raises() {
    std::string trace = stack_trace(__builtin_return_address(0));
    keep_frames = keep_frames + 1;
    return trace;
}

[[gnu::noinline]] std::string out_of_line_check() {
    std::string trace = raises();
    keep_frames = keep_frames + 1;
    return trace;
}

}  // namespace

// Like the checks of fixtures/checks.h: an inline function of external
// linkage, which the debug information names in full.
constexpr int kInlinedRaiseLine = __LINE__ + 2;
[[gnu::always_inline]] inline std::string inlined_check() {
    std::string trace = raises();
    keep_frames = keep_frames + 1;
    return trace;
}

namespace {

[[gnu::noinline]] std::string body_with_check() {
    std::string trace = out_of_line_check();
    keep_frames = keep_frames + 1;
    return trace;
}

constexpr int kInlinedCallLine = __LINE__ + 2;
[[gnu::noinline]] std::string body_with_inlined_check() {
    std::string trace = inlined_check();
    keep_frames = keep_frames + 1;
    return trace;
}

// What the run loop does around a case body.
[[gnu::noinline]] std::string run_case(std::string (*body)()) {
    const StackTraceBase base;
    std::string trace = body();
    keep_frames = keep_frames + 1;
    return trace;
}

const std::string kFile = "tests/runner/case/stack_trace_test.cpp:";

// libstdc++ tags the names of functions that return its std::string.
#if defined(_GLIBCXX_USE_CXX11_ABI) && _GLIBCXX_USE_CXX11_ABI
constexpr std::string_view kStringAbiTag = "[abi:cxx11]";
#else
constexpr std::string_view kStringAbiTag = "";
#endif

// Files and lines come from libbacktrace; a build without it names
// functions at most.
#if NATIVE_KIV_HAVE_LIBBACKTRACE
#define NK_SKIP_WITHOUT_LIBBACKTRACE()
#else
#define NK_SKIP_WITHOUT_LIBBACKTRACE() GTEST_SKIP() << "this build reads traces without libbacktrace"
#endif

class StackTrace : public ::testing::Test {
protected:
    // Only a thread that traces are asked for has its base marked.
    void SetUp() override {
        NK_SKIP_WITHOUT_LIBBACKTRACE();
        ::setenv("NATIVE_KIV_BACKTRACE", "1", 1);
    }
    void TearDown() override { ::unsetenv("NATIVE_KIV_BACKTRACE"); }
};

TEST_F(StackTrace, StartsAtTheCallerAndEndsAtTheBody) {
    const std::string trace = run_case(&body_with_check);
    ASSERT_EQ(trace.rfind("stack backtrace:\n   0: nk::(anonymous namespace)::out_of_line_check() at " + kFile, 0),
              0u)
        << trace;
    EXPECT_NE(trace.find("\n   1: nk::(anonymous namespace)::body_with_check() at " + kFile), std::string::npos)
        << trace;
    EXPECT_EQ(trace.find("\n   2: "), std::string::npos) << trace;
    EXPECT_EQ(trace.find("raises"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("run_case"), std::string::npos) << trace;
    EXPECT_EQ(trace.back(), '\n');
}

TEST_F(StackTrace, AnInlinedCheckAndItsBodyEachShowTheirOwnLine) {
    const std::string trace = run_case(&body_with_inlined_check);
    EXPECT_EQ(trace,
              "stack backtrace:\n"
              "   0: nk::inlined_check" + std::string(kStringAbiTag) + "() at " + kFile +
                  std::to_string(kInlinedRaiseLine) + "\n"
              "   1: nk::(anonymous namespace)::body_with_inlined_check() at " + kFile +
                  std::to_string(kInlinedCallLine) + "\n");
}

TEST_F(StackTrace, WithoutABaseGoesDownToTheThreadsStart) {
    const std::string trace = body_with_check();
    EXPECT_NE(trace.find("StackTrace_WithoutABaseGoesDownToTheThreadsStart_Test::TestBody()"), std::string::npos)
        << trace;
    EXPECT_NE(trace.find(": main"), std::string::npos) << trace;
}

// Run in a copy of this executable by the test below.
TEST_F(StackTrace, PrintForACopy) {
    if (!std::getenv("NK_STACK_TRACE_COPY")) GTEST_SKIP() << "run by CopiesWithoutDebugInformation";
    std::cout << "<<" << run_case(&body_with_check) << ">>\n";
}

TEST(StackTraceCopies, NameFramesWithoutDebugInformationAndSayWhenStripped) {
    NK_SKIP_WITHOUT_LIBBACKTRACE();
    const test::TempDir dir;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto trace_of = [&](const std::string& strip) {
        const std::string copy = dir.file(strip);
        test::ProcessRequest make_copy;
        make_copy.argv = {"objcopy", strip, self, copy};
        const test::ProcessResult made = test::run_process(make_copy);
        EXPECT_EQ(made.exit_code, 0) << made.out << made.err;
        test::ProcessRequest print;
        print.argv = {copy, "--gtest_filter=StackTrace.PrintForACopy"};
        print.env = {{"NK_STACK_TRACE_COPY", "1"}};
        const test::ProcessResult run = test::run_process(print);
        const std::size_t start = run.out.find("<<");
        return start == std::string::npos ? run.out : run.out.substr(start + 2, run.out.find(">>") - start - 2);
    };
    EXPECT_EQ(trace_of("--strip-debug"),
              "stack backtrace:\n"
              "   0: nk::(anonymous namespace)::out_of_line_check()\n"
              "   1: nk::(anonymous namespace)::body_with_check()\n");
    EXPECT_EQ(trace_of("--strip-all"), "stack backtrace: no symbols are available (the executable is stripped)\n");
}

}  // namespace
}  // namespace nk
