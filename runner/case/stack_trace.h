// The calling thread's stack as text, for failure records that ask for it.
#pragma once

#include <string>

namespace nk {

// One line per frame, innermost first: the frame number, the demangled
// function name, and " at FILE:LINE" where the build has debug information.
// Frames up to and including the innermost one in `machinery` (the
// failure-record functions that call this) are left out, and so are the
// frames of the run loop below a case body.
std::string stack_trace(const void* const* machinery, std::size_t machinery_count);

}  // namespace nk
