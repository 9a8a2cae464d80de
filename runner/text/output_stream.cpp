#include "runner/text/output_stream.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace nk {

void FdStream::write(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw IoError(describe_os_error(errno));
        }
        if (n == 0) throw IoError("failed to write whole buffer");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string describe_os_error(int err) {
    // glibc's strerror returns a thread-safe text for known values; it is
    // copied at once.
    std::string text = std::strerror(err);
    return text + " (os error " + std::to_string(err) + ")";
}

}  // namespace nk
