// Writing to the standard streams without buffering, so that what a command
// has printed is out before it exits or blocks.
#pragma once

#include <string_view>

namespace kiv {

// Writes to standard error; errors are ignored (there is nowhere to report them).
void to_stderr(std::string_view text);

// Writes to standard output; false when it could not be written whole.
bool to_stdout(std::string_view text);

}  // namespace kiv
