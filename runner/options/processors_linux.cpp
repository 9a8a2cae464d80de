// The processors this process may use, on Linux: its affinity mask, else
// the processors online.
#include <cerrno>
#include <sched.h>
#include <unistd.h>

#include "runner/options/options.h"

namespace nk {

std::optional<std::size_t> available_processors() {
    // The affinity mask is what this process may actually use; grow the set
    // until the kernel's mask fits.
    for (int cpus = 1024; cpus <= 1 << 20; cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr) break;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const int rc = sched_getaffinity(0, size, set);
        const int err = errno;
        const int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (rc == 0 && count > 0) return static_cast<std::size_t>(count);
        if (rc != 0 && err == EINVAL) continue;
        break;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online > 0) return static_cast<std::size_t>(online);
    return std::nullopt;
}

}  // namespace nk
