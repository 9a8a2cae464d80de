// Faults of the test double that misbehave as a process rather than answer
// wrongly: a command that crashes, a command that never exits, processes
// left running behind a command, a listener that floods its standard error,
// a directory that cannot be removed, a home or a keep folder that is hard
// to keep, output that would act on a terminal. Compiled into the double only.
#pragma once

#include <string>
#include <vector>

namespace kiv {

// Called before the command runs, with its arguments: does what the active
// fault does before the command, and arranges (with atexit) what it does
// once the command has run, whatever its exit status, which stays as it is.
void hostile_faults(const std::vector<std::string>& args);

}  // namespace kiv
