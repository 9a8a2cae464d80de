/*
 * Writes and opens through the POSIX calls, repeating a call that a signal interrupted and handing
 * other failures back to the caller.
 */
#include "runner/text/write_all.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace nk {

std::optional<WriteFailure> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return WriteFailure{errno};
        }
        // Without this return, a descriptor that accepts nothing would keep the loop running
        // forever.
        if (n == 0) return WriteFailure{0};
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

int create_file(const std::filesystem::path& path, int mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    // The caller owns the descriptor and has to close it.
    return fd;
}

}  // namespace nk
