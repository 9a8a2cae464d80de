// The suite's own output channels. While a case runs with capture on, what it
// writes goes into that case's buffer instead of the console.
#pragma once

#include <string>
#include <string_view>

namespace nk {

// Writes to the current thread's capture buffer, or to standard output /
// standard error when none is set.
void emit_stdout(std::string_view text);
void emit_stderr(std::string_view text);
// As emit_stderr, for a text that may be large (a failure record holding a
// kiv's output): it becomes the capture buffer itself when that is empty,
// instead of a copy of it.
void emit_stderr_taking(std::string text);

// Whether what is written to standard output / standard error without
// capture shows control characters escaped (text/escape.h, terminal_safe):
// for a stream that goes to a terminal. Set before the cases start.
void escape_console_controls(bool on_stdout, bool on_stderr);

// Diverts the current thread's output into `buffer` for its lifetime.
class CaptureScope {
public:
    explicit CaptureScope(std::string& buffer);
    ~CaptureScope();
    CaptureScope(const CaptureScope&) = delete;
    CaptureScope& operator=(const CaptureScope&) = delete;

private:
    std::string* previous_;
};

}  // namespace nk
