#include "runner/case/failure.h"

#include <atomic>
#include <cstdlib>
#include <iterator>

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

bool backtrace_requested() {
    const char* value = std::getenv("NATIVE_KIV_BACKTRACE");
    return value != nullptr && std::string_view(value) != "0";
}

// The functions that write failure records: a stack trace starts below them.
const void* const kMachinery[] = {reinterpret_cast<const void*>(&raise_case_failure),
                                  reinterpret_cast<const void*>(&fatal_error)};

// The record, then the stack trace when one is requested, else (once per
// process) the hint that says how to request it.
std::string record_with_hint(std::string_view message, const SourceLocation& where) {
    const ThreadIdentity& self = identity();
    std::string text = failure_record(self.name, std::to_string(self.id), message, where);
    if (backtrace_requested()) {
        text += stack_trace(kMachinery, std::size(kMachinery));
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

void raise_case_failure(std::string message, SourceLocation where) {
    emit_stderr(record_with_hint(message, where));
    throw CaseFailure{std::move(message)};
}

void fatal_error(std::string_view message, SourceLocation where) {
    (void)write_all(2, record_with_hint(message, where));
    std::_Exit(101);
}

}  // namespace nk
