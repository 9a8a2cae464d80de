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
