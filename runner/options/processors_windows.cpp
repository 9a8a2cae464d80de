// The processors this process may use, on Windows: its affinity mask, which
// covers the processor group it runs in.
#include <bit>
#include <thread>
#include <windows.h>

#include "runner/options/options.h"

namespace nk {

std::optional<std::size_t> available_processors() {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0)
        return static_cast<std::size_t>(std::popcount(static_cast<unsigned long long>(process_mask)));
    if (const unsigned count = std::thread::hardware_concurrency(); count > 0) return count;
    return std::nullopt;
}

}  // namespace nk
