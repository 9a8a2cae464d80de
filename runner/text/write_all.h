// Writing every byte of a buffer to a file descriptor, with one rule for
// signals and short writes.
#pragma once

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
std::optional<WriteFailure> write_all(int fd, std::string_view bytes);

}  // namespace nk
