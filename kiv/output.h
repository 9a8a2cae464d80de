// The standard streams, without buffering, so that what a command has
// printed is out before it exits or blocks. Bytes pass unchanged (no line
// end is translated). One file per system (output_posix.cpp,
// output_windows.cpp).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

// Writes to standard error; errors are ignored (there is nowhere to report them).
void to_stderr(std::string_view text);

// Writes to standard output; false when it could not be written whole.
bool to_stdout(std::string_view text);

// Standard input to its end, but no more than `limit` + 1 bytes (so that a
// caller sees that there was more); nullopt on error (last_error() set).
std::optional<std::string> read_stdin_at_most(std::size_t limit);

// Whether standard input is a terminal.
bool stdin_is_terminal();

}  // namespace kiv
