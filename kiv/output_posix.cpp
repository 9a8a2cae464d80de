#include "kiv/output.h"

#include <unistd.h>

#include "kiv/fs.h"

namespace kiv {
namespace {

// A standard stream as a file of the helpers, not closed when done.
bool write_to(int fd, std::string_view text) {
    Fd stream(fd);
    bool written = write_all(stream, text);
    (void)stream.release();
    return written;
}

}  // namespace

void to_stderr(std::string_view text) { (void)write_to(STDERR_FILENO, text); }

bool to_stdout(std::string_view text) { return write_to(STDOUT_FILENO, text); }

std::optional<std::string> read_stdin_at_most(std::size_t limit) {
    Fd stream(STDIN_FILENO);
    auto text = read_at_most(stream, limit);
    (void)stream.release();
    return text;
}

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) != 0; }

}  // namespace kiv
