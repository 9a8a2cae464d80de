#include "runner/terminal/console.h"

#include <windows.h>

namespace nk {

// A console answers GetConsoleMode; a pipe, a file or the NUL device (which
// the C runtime's isatty takes for a terminal) does not.
bool stdout_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

}  // namespace nk
