// Whether the suite's standard output is a terminal, which automatic colour
// depends on: isatty on POSIX, the console API on Windows (console.cpp,
// console_windows.cpp).
#pragma once

namespace nk {

bool stdout_is_terminal();

}  // namespace nk
