// Writing every byte of a buffer to a file descriptor, with one rule for
// signals and short writes, and creating the files the suite writes.
// Implemented for POSIX in write_all.cpp and for Windows in
// write_all_windows.cpp, where descriptors are the C runtime's.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace nk {

// Why write_all stopped before the end of its bytes.
struct WriteFailure {
    int os_error;  // errno of the failed write; 0 when a write wrote nothing
};

// Writes all of `bytes` to `fd`. A write interrupted by a signal is retried
// and a short write goes on with the rest; any other error, or a write that
// writes nothing, stops it. Safe to call from a signal handler's context:
// it allocates nothing.
// On Windows the bytes go to the descriptor's handle as they are (no line
// ending is translated), and to a console as the characters they encode.
std::optional<WriteFailure> write_all(int fd, std::string_view bytes);

// Creates or truncates the file at `path` for writing, with `mode` where
// files have one, close-on-exec (on Windows: not inheritable, and in binary
// mode). The descriptor, or -1 with errno set.
int create_file(const std::filesystem::path& path, int mode);

}  // namespace nk
