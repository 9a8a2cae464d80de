// Faults of the test double that misbehave as a process rather than answer
// wrongly: a command that never exits, processes left running behind a
// command, a listener that floods its standard error, a directory that
// cannot be removed. Compiled into the double only.
#pragma once

#include <string>
#include <vector>

namespace kiv {

// Called before the command runs, with its arguments.
void hostile_before(const std::vector<std::string>& args);

// Called after the command has run; gives the exit status to end with.
int hostile_after(const std::vector<std::string>& args, int status);

}  // namespace kiv
