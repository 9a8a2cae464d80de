/*
 * Decides whether a named fault is switched on by searching the KIV_FAULT environment variable,
 * which is read afresh on each call.
 */
#include "kiv/faults.h"

#ifdef KIV_FAULTS
#include <cstdlib>

namespace kiv {

bool fault_active(std::string_view name) {
    const char* value = std::getenv("KIV_FAULT");
    if (value == nullptr) return false;
    // One name, or several separated by commas.
    std::string_view names(value);
    // With "a,b" and the name b, the first pass compares a and drops "a,"; the second matches b.
    // Names must match whole, spaces included.
    for (;;) {
        const std::size_t comma = names.find(',');
        if (names.substr(0, comma) == name) return true;
        if (comma == std::string_view::npos) return false;
        names.remove_prefix(comma + 1);
    }
}

}  // namespace kiv
#endif
