#include "runner/case/failure.h"

#include <atomic>
#include <cstdlib>

#include "runner/case/output_capture.h"
#include "runner/case/stack_trace.h"
#include "runner/text/write_all.h"

namespace nk {
namespace {

std::atomic<unsigned long> next_thread_id{1};
std::atomic<bool> hint_written{false};

struct ThreadIdentity {
    std::string name = "main";
    unsigned long id = next_thread_id.fetch_add(1);
};

ThreadIdentity& identity() {
    thread_local ThreadIdentity self;
    return self;
}

// The record, then the stack trace from `caller` (the return address of
// the check's call that failed) when one is requested, else (once per
// process) the hint that says how to request it.
std::string record_with_hint(std::string_view message, const SourceLocation& where, const void* caller) {
    const ThreadIdentity& self = identity();
    std::string text = failure_record(self.name, std::to_string(self.id), message, where);
    if (stack_trace_requested()) {
        text += stack_trace(caller);
    } else if (!hint_written.exchange(true)) {
        text += "note: run with `NATIVE_KIV_BACKTRACE=1` environment variable to display a backtrace\n";
    }
    return text;
}

}  // namespace

void set_current_thread_name(std::string name) { identity().name = std::move(name); }

const std::string& current_thread_name() { return identity().name; }

std::string failure_record(std::string_view thread_name, std::string_view thread_id,
                           std::string_view message, const SourceLocation& where) {
    std::string text = "\nthread '";
    text += thread_name;
    text += "' (";
    text += thread_id;
    text += ") failed at ";
    text += where.file_name();
    text += ':';
    text += std::to_string(where.line());
    text += ':';
    text += std::to_string(where.column());
    text += ":\n";
    text += message;
    text += '\n';
    return text;
}

// Not inlined, so that the return address is the failing check's.
[[gnu::noinline]] void raise_case_failure(std::string message, SourceLocation where) {
    raise_case_failure_from(__builtin_return_address(0), std::move(message), where);
}

void raise_case_failure_from(const void* caller, std::string message, SourceLocation where) {
    emit_stderr_taking(record_with_hint(message, where, caller));
    throw CaseFailure{std::move(message)};
}

[[gnu::noinline]] void fatal_error(std::string_view message, SourceLocation where) {
    (void)write_all(2, record_with_hint(message, where, __builtin_return_address(0)));
    std::_Exit(101);
}

}  // namespace nk
