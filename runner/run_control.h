// The run control: turns the command line into settings and runs or lists
// the selected cases.
#pragma once

#include <span>
#include <string>

#include "runner/case/case_descriptor.h"

namespace nk {

// Returns the process's exit status: 0 when nothing failed, else 101.
int run_control(std::span<const std::string> args, std::span<const CaseDescriptor> table);

}  // namespace nk
