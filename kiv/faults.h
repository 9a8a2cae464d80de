// Fault injection for the test double. The reference kiv is built without
// KIV_FAULTS, so every `KIV_FAULT_IF` branch is a discarded `if constexpr`
// statement and no fault path exists in its code.
#pragma once

#include <string_view>

namespace kiv {

#ifdef KIV_FAULTS
inline constexpr bool faults_enabled = true;
// True when the environment variable KIV_FAULT names this fault (it may
// name several, separated by commas).
bool fault_active(std::string_view name);
#else
inline constexpr bool faults_enabled = false;
inline bool fault_active(std::string_view) { return false; }
#endif

}  // namespace kiv

// KIV_FAULT_IF("name") { ... } runs the block only in the double, and only
// while KIV_FAULT names that fault.
#define KIV_FAULT_IF(name) \
    if constexpr (!::kiv::faults_enabled) { \
    } else if (::kiv::fault_active(name))
