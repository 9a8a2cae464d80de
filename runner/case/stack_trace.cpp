#include "runner/case/stack_trace.h"

#include <cstdint>
#include <cstdlib>
#include <cxxabi.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#if NATIVE_KIV_HAVE_LIBBACKTRACE
#include <backtrace.h>
#elif __has_include(<execinfo.h>) && __has_include(<dlfcn.h>)
#define NK_TRACE_WITH_EXECINFO 1
#include <dlfcn.h>
#include <execinfo.h>
#endif

namespace nk {

bool stack_trace_requested() {
    const char* value = std::getenv("NATIVE_KIV_BACKTRACE");
    return value != nullptr && std::string_view(value) != "0";
}

namespace {

// Names a symbol the way a C++ programmer wrote it; a name that is not a
// mangled one is kept as it is.
[[maybe_unused]] std::string demangle(const std::string& name) {
    if (!name.starts_with("_Z")) return name;
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                     &std::free);
    return status == 0 && text ? std::string(text.get()) : name;
}

// The frame number as a trace line starts with it: right-aligned in four.
[[maybe_unused]] std::string frame_number(std::size_t number) {
    const std::string index = std::to_string(number);
    return std::string(index.size() < 4 ? 4 - index.size() : 0, ' ') + index + ": ";
}

}  // namespace

#if NK_TRACE_WITH_EXECINFO

// Without libbacktrace (macOS, the BSDs): the frames as the system's
// backtrace(3) finds them, each named by the dynamic symbol that holds it
// (dladdr), with no file or line.
namespace {

constexpr int kMaxFrames = 128;

// Frames of the thread from the innermost StackTraceBase's caller down to
// the thread's start; 0 without one.
thread_local int base_depth = 0;

// The return addresses of the calling thread's frames, innermost first,
// starting with the return into the caller of this function.
[[gnu::noinline]] std::vector<void*> frame_addresses() {
    std::vector<void*> frames(kMaxFrames + 1);
    const int count = ::backtrace(frames.data(), static_cast<int>(frames.size()));
    frames.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (!frames.empty()) frames.erase(frames.begin());  // this function's own
    return frames;
}

}  // namespace

StackTraceBase::StackTraceBase() : previous_(base_depth) {
    // frame_addresses() starts at this constructor's frame; the frames below
    // it are its caller's and those that called it.
    if (stack_trace_requested()) base_depth = static_cast<int>(frame_addresses().size()) - 1;
}

StackTraceBase::~StackTraceBase() { base_depth = previous_; }

std::string stack_trace(const void* return_address) {
    const std::vector<void*> frames = frame_addresses();
    std::size_t end = frames.size();
    if (base_depth > 0 && static_cast<std::size_t>(base_depth) <= end) end -= static_cast<std::size_t>(base_depth);
    std::size_t first = 0;
    while (first < end && frames[first] != return_address) ++first;
    if (first == end) first = 0;  // the caller was not found: keep everything

    std::string text;
    bool named = false;
    std::size_t number = 0;
    for (std::size_t i = first; i < end; ++i) {
        text += frame_number(number++);
        Dl_info info{};
        // The return address may be just past the function's end (a call
        // that never returns): the byte before it is in the call.
        const void* in_call = static_cast<const char*>(frames[i]) - 1;
        if (::dladdr(in_call, &info) != 0 && info.dli_sname != nullptr) {
            named = true;
            text += demangle(info.dli_sname);
        } else {
            text += "??";
        }
        text += '\n';
    }
    if (!named) return "stack backtrace: no symbols are available (the executable is stripped)\n";
    return "stack backtrace:\n" + text;
}

#elif !NATIVE_KIV_HAVE_LIBBACKTRACE

// A build without libbacktrace or the system's backtrace(3) (Windows, musl)
// cannot name a frame.
StackTraceBase::StackTraceBase() : previous_(0) {}
StackTraceBase::~StackTraceBase() = default;

std::string stack_trace(const void*) {
    return "stack backtrace: no symbols are available (this build reads no debug information)\n";
}

#else

namespace {

constexpr int kMaxFrames = 128;

// Where the source tree was when this was built: file names under it are
// shown relative to it, as failure records show them.
constexpr std::string_view kSourceDir = NK_TRACE_SOURCE_DIR;
constexpr std::string_view kBuildDir = NK_TRACE_BUILD_DIR;

// Frames of the thread from the innermost StackTraceBase's caller down to
// the thread's start; 0 without one.
thread_local int base_depth = 0;

void ignore_error(void*, const char*, int) {}

// One state for the process, shared by all threads: it caches what it read
// of the executable and its libraries, and cannot be freed.
backtrace_state* state() {
    static backtrace_state* const shared = backtrace_create_state(nullptr, 1, ignore_error, nullptr);
    return shared;
}

// The library is called by one thread at a time. Its own sharing between
// threads is invisible to ThreadSanitizer, and traces are taken only for
// failures, so waiting here costs nothing that matters.
std::mutex& library_lock() {
    static std::mutex lock;
    return lock;
}

int collect_pc(void* data, std::uintptr_t pc) {
    auto* pcs = static_cast<std::vector<std::uintptr_t>*>(data);
    pcs->push_back(pc);
    return pcs->size() >= kMaxFrames ? 1 : 0;
}

// The program counters of the calling thread's frames, innermost first,
// starting with the caller of this function. Each is in its call
// instruction: one byte before the return address.
[[gnu::noinline]] std::vector<std::uintptr_t> frame_pcs() {
    std::vector<std::uintptr_t> pcs;
    pcs.reserve(kMaxFrames);
    std::lock_guard hold(library_lock());
    if (backtrace_state* s = state()) backtrace_simple(s, 1, collect_pc, ignore_error, &pcs);
    return pcs;
}

struct Line {
    std::string function;  // raw (maybe mangled) name, empty when unknown
    std::string file;      // empty when unknown
    int line = 0;
};

int collect_line(void* data, std::uintptr_t, const char* file, int line, const char* function) {
    auto* lines = static_cast<std::vector<Line>*>(data);
    lines->push_back({function ? function : "", file ? file : "", line});
    return 0;
}

void collect_symbol(void* data, std::uintptr_t, const char* name, std::uintptr_t, std::uintptr_t) {
    if (name) *static_cast<std::string*>(data) = name;
}

// A file under the source tree, relative to it. The debug information
// holds each file as the compiler was given it: absolute, or relative to
// the build tree, where the build runs the compiler. A relative path that
// names no file from there came from another build (a system library's).
std::string relative(std::string_view file) {
    std::filesystem::path path(file);
    if (path.is_relative()) {
        const std::filesystem::path built = (std::filesystem::path(kBuildDir) / path).lexically_normal();
        std::error_code error;
        if (built.string().starts_with(kSourceDir) && std::filesystem::exists(built, error)) path = built;
    }
    std::string text = path.string();
    if (text.starts_with(kSourceDir)) text.erase(0, kSourceDir.size());
    return text;
}

// The frames at one program counter: the functions inlined there,
// innermost first, then the function that holds it. Without debug
// information, only that function. The debug information names functions
// of internal linkage without their namespaces and classes, so the symbol
// table, where there is one, names the function that holds the code.
std::vector<Line> lines_at(std::uintptr_t pc) {
    std::vector<Line> lines;
    std::lock_guard hold(library_lock());
    backtrace_pcinfo(state(), pc, collect_line, ignore_error, &lines);
    if (lines.empty()) lines.emplace_back();
    std::string symbol;
    backtrace_syminfo(state(), pc, collect_symbol, ignore_error, &symbol);
    if (!symbol.empty()) lines.back().function = std::move(symbol);
    return lines;
}

}  // namespace

StackTraceBase::StackTraceBase() : previous_(base_depth) {
    // frame_pcs() starts at this constructor's frame; the frames below it
    // are its caller's and those that called it.
    if (stack_trace_requested()) base_depth = static_cast<int>(frame_pcs().size()) - 1;
}

StackTraceBase::~StackTraceBase() { base_depth = previous_; }

std::string stack_trace(const void* return_address) {
    if (!state()) return "stack backtrace: not available (the executable could not be read)\n";
    const std::vector<std::uintptr_t> pcs = frame_pcs();
    std::size_t end = pcs.size();
    if (base_depth > 0 && static_cast<std::size_t>(base_depth) <= end) end -= static_cast<std::size_t>(base_depth);
    std::size_t first = 0;
    const auto caller = reinterpret_cast<std::uintptr_t>(return_address) - 1;
    while (first < end && pcs[first] != caller) ++first;
    if (first == end) first = 0;  // the caller was not found: keep everything

    std::vector<Line> lines;
    for (std::size_t i = first; i < end; ++i) {
        for (Line& line : lines_at(pcs[i])) lines.push_back(std::move(line));
    }
    // What the unwinder finds beyond the thread's first function.
    while (!lines.empty() && lines.back().function.empty() && lines.back().file.empty()) lines.pop_back();

    std::string text;
    bool named = false;
    std::size_t number = 0;
    for (const Line& line : lines) {
        text += frame_number(number++);
        if (line.function.empty()) {
            text += "??";
        } else {
            named = true;
            text += demangle(line.function);
        }
        if (!line.file.empty() && line.line > 0) {
            text += " at ";
            text += relative(line.file);
            text += ':';
            text += std::to_string(line.line);
        }
        text += '\n';
    }
    if (!named) return "stack backtrace: no symbols are available (the executable is stripped)\n";
    return "stack backtrace:\n" + text;
}

#endif

}  // namespace nk
