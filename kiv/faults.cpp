#include "kiv/faults.h"

#ifdef KIV_FAULTS
#include <cstdlib>

namespace kiv {

bool fault_active(std::string_view name) {
    const char* value = std::getenv("KIV_FAULT");
    return value != nullptr && name == value;
}

}  // namespace kiv
#endif
