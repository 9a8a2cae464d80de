// Stack traces read from this test's own executable: its symbol table and
// DWARF line table against functions whose names and lines are known here.
#include "runner/case/stack_trace.h"

#include <cstdint>
#include <dlfcn.h>
#include <link.h>
#include <string>

#include <gtest/gtest.h>

#include "runner/case/elf_debug.h"

namespace nk {
namespace {

constexpr unsigned kMarkerLine = __LINE__ + 1;
[[gnu::noinline]] int marker_function(int x) {
    return x * 3 + 1;
}

// The address of `function` as the executable file gives it.
std::uint64_t file_address(const void* function) {
    Dl_info info{};
    link_map* map = nullptr;
    if (::dladdr1(function, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || !map) return 0;
    return reinterpret_cast<std::uintptr_t>(function) - map->l_addr;
}

TEST(ElfDebugInfo, NamesAndPlacesAFunctionOfInternalLinkage) {
    const auto file = ElfDebugInfo::open("/proc/self/exe");
    ASSERT_NE(file, nullptr);
    const std::uint64_t address = file_address(reinterpret_cast<const void*>(&marker_function));
    ASSERT_NE(address, 0u);
    const auto function = file->function_at(address + 1);
    ASSERT_TRUE(function.has_value());
    EXPECT_NE(function->name.find("marker_function"), std::string::npos) << function->name;
    EXPECT_EQ(function->start, address);
    EXPECT_FALSE(file->function_at(0).has_value());

    const std::uint64_t addresses[] = {address, 0};
    const auto lines = file->lines_at(addresses);
    ASSERT_EQ(lines.size(), 2u);
    ASSERT_TRUE(lines[0].has_value()) << "no line for the function (built without debug information?)";
    EXPECT_TRUE(lines[0]->file.ends_with("tests/runner/case/stack_trace_test.cpp")) << lines[0]->file;
    EXPECT_GE(lines[0]->line, kMarkerLine);
    EXPECT_LE(lines[0]->line, kMarkerLine + 2);
    EXPECT_FALSE(lines[1].has_value());
}

TEST(ElfDebugInfo, RefusesWhatIsNotAnElfFile) {
    EXPECT_EQ(ElfDebugInfo::open("/nonexistent/file"), nullptr);
    EXPECT_EQ(ElfDebugInfo::open("/proc/self/cmdline"), nullptr);
}

std::string writes_the_record();
const void* const kMachinery[] = {reinterpret_cast<const void*>(&writes_the_record)};

[[gnu::noinline]] std::string writes_the_record() {
    std::string trace = stack_trace(kMachinery, 1);
    asm volatile("" ::: "memory");  // no tail call: this frame stays
    return trace;
}

volatile int keep_frames = 0;

[[gnu::noinline]] std::string failing_check() {
    std::string trace = writes_the_record();
    keep_frames = keep_frames + 1;
    return trace;
}

TEST(StackTrace, StartsBelowTheMachineryWithTheCaller) {
    const std::string trace = failing_check();
    ASSERT_EQ(trace.rfind("stack backtrace:\n   0: ", 0), 0u) << trace;
    const std::string first = trace.substr(0, trace.find('\n', 17));
    EXPECT_NE(first.find("failing_check()"), std::string::npos) << trace;
    EXPECT_NE(first.find(" at "), std::string::npos) << trace;
    EXPECT_EQ(trace.find("writes_the_record"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("nk::stack_trace("), std::string::npos) << trace;
    EXPECT_NE(trace.find("StackTrace_StartsBelowTheMachineryWithTheCaller_Test::TestBody()"), std::string::npos)
        << trace;
    EXPECT_EQ(trace.back(), '\n');
}

}  // namespace
}  // namespace nk
