// Reading a started program's output pipes to their ends from a test, all of
// it, with nothing cut: the tests that run a whole suite read its report.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "fixtures/process/process.h"

namespace nk {

struct DrainedStream {
    std::string bytes;
    int error = 0;  // errno of a failed read, 0 when read to its end
};

struct DrainResult {
    DrainedStream out;
    DrainedStream err;
    bool timed_out = false;  // the deadline passed before both streams ended
};

// Writes `input` to `stdin_fd` and closes it (right away when `input` is
// empty; a failed write, a closed pipe included, just ends the input), while
// reading `stdout_fd` and `stderr_fd` to their ends at the same time. Any of
// the descriptors may be empty. Returns when both streams have ended or at
// `deadline`.
DrainResult drain_streams(UniqueFd stdin_fd, std::string_view input, UniqueFd stdout_fd, UniqueFd stderr_fd,
                          std::optional<std::chrono::steady_clock::time_point> deadline = {});

}  // namespace nk
