/*
 * Writes text to the standard descriptors, reporting failure for standard output alone.
 */
#include "kiv/output.h"

#include <unistd.h>

#include "kiv/fs.h"

namespace kiv {

void to_stderr(std::string_view text) { (void)write_all(STDERR_FILENO, text); }

bool to_stdout(std::string_view text) { return write_all(STDOUT_FILENO, text); }

}  // namespace kiv
