// Ending a perch's running listener from another process.
#pragma once

#include "kiv/perch.h"

namespace kiv {

enum class StopOutcome {
    stopped,     // a listener ran and has withdrawn
    none,        // no listener ran (or only a stale record of one)
    unreachable, // a listener seems to run but did not answer
};

// Asks the listener over its authenticated connection to stop; it withdraws
// its published port before it acknowledges. One that does not answer is
// asked from outside where the system has a way to (listener_io.h).
StopOutcome stop_listener(const Perch& perch);

}  // namespace kiv
