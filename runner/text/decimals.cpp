#include "runner/text/decimals.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace nk {

std::string fixed_decimals(double value, int decimals) {
    decimals = std::clamp(decimals, 0, 17);
    // The largest double has 309 digits before the point; with a sign, the
    // point and at most 17 decimals it fits here.
    std::array<char, 330> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, decimals);
    return std::string(buffer.data(), result.ptr);
}

}  // namespace nk
