/*
 * Maps a case's kind to its warning and critical times: three kinds read the options, the
 * remaining one a constant pair.
 */
#include "runner/case/time_thresholds.h"

namespace nk {

const TimeThreshold& TimeOptions::for_kind(CaseKind kind) const {
    // Unclassified cases always use fixed, generous thresholds.
    static const TimeThreshold unclassified{std::chrono::seconds(60), std::chrono::seconds(120)};
    switch (kind) {
        case CaseKind::unit: return unit;
        case CaseKind::integration: return integration;
        case CaseKind::documentation: return documentation;
        case CaseKind::unclassified: break;
    }
    // The static outlives the call, so the reference stays valid.
    return unclassified;
}

}  // namespace nk
