#include "runner/case/output_capture.h"

#include <mutex>

#include "runner/text/escape.h"
#include "runner/text/write_all.h"

namespace nk {
namespace {

thread_local std::string* capture_buffer = nullptr;
std::mutex console_mutex;
// Written before the case threads start, only read afterwards.
bool escaped_on[3] = {false, false, false};

void write_console(int fd, std::string_view text) {
    const std::string escaped = escaped_on[fd] ? terminal_safe(text) : std::string();
    if (escaped_on[fd]) text = escaped;
    // One lock per write keeps a case's record whole on the console when
    // several cases run with capture off. Errors are dropped: there is no
    // better place to report them.
    std::lock_guard lock(console_mutex);
    (void)write_all(fd, text);
}

}  // namespace

void escape_console_controls(bool on_stdout, bool on_stderr) {
    escaped_on[1] = on_stdout;
    escaped_on[2] = on_stderr;
}

void emit_stdout(std::string_view text) {
    if (capture_buffer) capture_buffer->append(text);
    else write_console(1, text);
}

void emit_stderr(std::string_view text) {
    if (capture_buffer) capture_buffer->append(text);
    else write_console(2, text);
}

void emit_stderr_taking(std::string text) {
    if (capture_buffer && capture_buffer->empty()) *capture_buffer = std::move(text);
    else emit_stderr(text);
}

CaptureScope::CaptureScope(std::string& buffer) : previous_(capture_buffer) {
    capture_buffer = &buffer;
}

CaptureScope::~CaptureScope() { capture_buffer = previous_; }

}  // namespace nk
