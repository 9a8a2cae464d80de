#include "runner/text/output_stream.h"

#include <cstring>

#include "runner/text/write_all.h"

namespace nk {

void FdStream::write(std::string_view bytes) {
    if (const auto failure = write_all(fd_, bytes)) {
        if (failure->os_error == 0) throw IoError("failed to write whole buffer");
        throw IoError(describe_os_error(failure->os_error));
    }
}

std::string describe_os_error(int err) {
    // glibc's strerror returns a thread-safe text for known values; it is
    // copied at once.
    std::string text = std::strerror(err);
    return text + " (os error " + std::to_string(err) + ")";
}

}  // namespace nk
