// What the Windows files of kiv share: the system's headers, and text
// crossing between UTF-8 (inside kiv) and UTF-16 (at the system's calls).
// Included by *_windows.cpp files only.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace kiv::win32 {

// UTF-8 to UTF-16; ill-formed UTF-8 gives U+FFFD where it stands.
std::wstring widen(std::string_view text);

// UTF-16 to UTF-8; a lone surrogate gives U+FFFD where it stands.
std::string narrow(std::wstring_view text);

// The system's description of an error code, without its line end.
std::string error_text(DWORD code);

// The security descriptor (in the system's text form) that lets the user
// who runs this process do anything with an object and no one else
// anything, unaffected by what its container passes on: what mode 0600 (and
// 0700) is on POSIX. With `passed_on`, a directory passes it on to what is
// made in it. Raises a SystemError when the user cannot be read.
std::wstring owner_only_descriptor(bool passed_on = false);

// A command line split into its words as the Microsoft C runtime splits it
// for argv (the program's name first), as UTF-8: blanks separate words
// outside quotes; a quote starts or ends a quoted part, and "" inside one is
// a quote; 2n backslashes before a quote are n backslashes, 2n+1 are n and
// a quote; other backslashes are themselves. The program's name ends at
// its closing quote, or at a blank when it is not quoted.
std::vector<std::string> split_command_line(std::wstring_view line);

// The handle an Fd or a Socket holds.
inline HANDLE handle_of(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }
inline std::intptr_t native_of(HANDLE handle) {
    return handle == nullptr ? -1 : reinterpret_cast<std::intptr_t>(handle);
}

}  // namespace kiv::win32
