// Case failures and the failure record written when a check fails.
//
// The error idiom of a case: a case fails only through a case failure. A
// check (fixtures/checks.h) calls raise_case_failure, which writes the
// failure record and throws CaseFailure; only the run loop catches it.
// CaseFailure deliberately does not derive from std::exception, so that no
// `catch (const std::exception&)` in a case body, a fixture or a library
// they call can swallow a failed check, and the run loop can tell a failed
// check from any other exception that escaped a body (that one fails the
// case too, as "case ended by an unexpected exception").
#pragma once

#include "runner/case/source_location.h"
#include <string>
#include <string_view>

namespace nk {

// Thrown on a case's thread when a check fails; caught by the run loop.
struct CaseFailure {
    std::string message;
};

// Names the current thread for failure records ("main" until set).
void set_current_thread_name(std::string name);
const std::string& current_thread_name();

// Writes the failure record for `message` at `where` through the current
// thread's output channel, then throws CaseFailure. The record's stack
// trace, when one is asked for, starts at the caller.
[[noreturn]] void raise_case_failure(std::string message,
                                     SourceLocation where = SourceLocation::current());
// The same, with the trace starting at the frame that `caller` (a return
// address) returns to: for a helper that fails on its caller's behalf.
[[noreturn]] void raise_case_failure_from(const void* caller, std::string message, SourceLocation where);

// Writes a failure record of the current thread to standard error (never
// captured) and ends the process with status 101.
[[noreturn]] void fatal_error(std::string_view message,
                              SourceLocation where = SourceLocation::current());

// The record text itself, without the hint line.
std::string failure_record(std::string_view thread_name, std::string_view thread_id,
                           std::string_view message, const SourceLocation& where);

}  // namespace nk
