// The calling thread's stack as text, for failure records that ask for it.
// Frames are read with the unwinder and named by libbacktrace (GCC's), from
// the executable's debug information where it has some, else from its
// symbol table. A build without libbacktrace names them by the system's
// backtrace(3) and dladdr where it has them (macOS, the BSDs), without files
// and lines, and otherwise says that no symbols are available.
#pragma once

#include <string>

namespace nk {

// Whether failure records carry a stack trace: the environment variable
// NATIVE_KIV_BACKTRACE is set to anything but 0.
bool stack_trace_requested();

// Marks the frame that calls a case body. While it lives, traces taken on
// its thread stop above that frame: what runs the case is left out. Costs
// one walk of the stack, and only when traces are requested.
class StackTraceBase {
public:
    StackTraceBase();
    ~StackTraceBase();
    StackTraceBase(const StackTraceBase&) = delete;
    StackTraceBase& operator=(const StackTraceBase&) = delete;

private:
    int previous_;
};

// "stack backtrace:\n" and one line per frame, innermost first: the frame
// number, the demangled function name, and " at FILE:LINE" where the build
// has debug information, FILE relative to the source tree like a failure
// record's. Code inlined into a function is a frame of its own above that
// function's, so the function shows the line of its own call. The trace
// starts at the frame that `return_address` returns to (the caller of the
// function that asks; from __builtin_return_address(0)) and ends above the
// innermost StackTraceBase of the thread.
std::string stack_trace(const void* return_address);

}  // namespace nk
