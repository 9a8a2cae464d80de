// The run control: turns the command line into settings and runs or lists
// the selected cases.
//
// The error idiom of the run control: an outcome a caller must branch on is
// a variant (OptionsOutcome, ParsedNumber, worker_count's FatalOptionError).
// A failed write of the report, the run log or the help text throws the one
// I/O error type, IoError (runner/text/output_stream.h); run_control catches
// it, says so on standard error and returns 101. What the run cannot go on
// from (a fatal option error, a thread that cannot be started) ends the
// process through fatal_error (runner/case/failure.h).
#pragma once

#include <span>
#include <string>

#include "runner/case/case_descriptor.h"

namespace nk {

// Returns the process's exit status: 0 when nothing failed, else 101.
int run_control(std::span<const std::string> args, std::span<const CaseDescriptor> table);

}  // namespace nk
