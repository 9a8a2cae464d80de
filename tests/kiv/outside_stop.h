// Ending a running listener from outside its connection, the ways the system
// has: SIGTERM and SIGINT on POSIX; on Windows its stop event, which is
// named after its secret. One file per system (outside_stop_posix.cpp,
// outside_stop_windows.cpp).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/kiv/kiv_process.h"

namespace nk::test {

struct OutsideStop {
    const char* name;
    // Ends the listener `poll` of the perch `id` in `home`.
    std::function<void(Listener& poll, const TempHome& home, const std::string& id)> send;
};

std::vector<OutsideStop> outside_stops();

// True once `pid` has ended (not reaped), waiting at most `guard`; its
// pipes are not read meanwhile.
bool ends_within(pid_t pid, std::chrono::milliseconds guard);

}  // namespace nk::test
