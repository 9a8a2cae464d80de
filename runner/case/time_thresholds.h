// How long a case may take, by its kind: a warning time and a critical
// time. The run loop fails a case that reaches the critical time when that
// is enforced; the pretty report colours durations by them.
#pragma once

#include <chrono>

#include "runner/case/case_descriptor.h"

namespace nk {

struct TimeThreshold {
    std::chrono::milliseconds warn;
    std::chrono::milliseconds critical;
};

struct TimeOptions {
    // Whether reaching the critical time fails a case.
    bool enforce = false;
    TimeThreshold unit{std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
    TimeThreshold integration{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
    TimeThreshold documentation{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};

    const TimeThreshold& for_kind(CaseKind kind) const;
};

}  // namespace nk
