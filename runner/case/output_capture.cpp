#include "runner/case/output_capture.h"

#include <mutex>

#include "runner/text/write_all.h"

namespace nk {
namespace {

thread_local std::string* capture_buffer = nullptr;
std::mutex console_mutex;

void write_console(int fd, std::string_view text) {
    // One lock per write keeps a case's record whole on the console when
    // several cases run with capture off. Errors are dropped: there is no
    // better place to report them.
    std::lock_guard lock(console_mutex);
    (void)write_all(fd, text);
}

}  // namespace

void emit_stdout(std::string_view text) {
    if (capture_buffer) capture_buffer->append(text);
    else write_console(1, text);
}

void emit_stderr(std::string_view text) {
    if (capture_buffer) capture_buffer->append(text);
    else write_console(2, text);
}

CaptureScope::CaptureScope(std::string& buffer) : previous_(capture_buffer) {
    capture_buffer = &buffer;
}

CaptureScope::~CaptureScope() { capture_buffer = previous_; }

}  // namespace nk
