/*
 * Asks isatty whether descriptor 1, standard output, is a terminal.
 */
#include "runner/terminal/console.h"

#include <unistd.h>

namespace nk {

bool stdout_is_terminal() { return ::isatty(1) == 1; }

}  // namespace nk
