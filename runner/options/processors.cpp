// The processors this process may use, on POSIX systems without an
// affinity call: the processors online.
#include <unistd.h>

#include "runner/options/options.h"

namespace nk {

std::optional<std::size_t> available_processors() {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online > 0) return static_cast<std::size_t>(online);
    return std::nullopt;
}

}  // namespace nk
