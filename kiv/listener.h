// The listener behind `poll`: a TCP socket on 127.0.0.1 whose port and
// secret are published in the perch, and the printing of messages.
#pragma once

#include "kiv/perch.h"

namespace kiv {

struct ListenOptions {
    bool once = false;  // exit after the first batch that printed anything
};

// Runs the listener of an existing perch until it is stopped (by a request
// or from outside, see listener_io.h) or, with `once`, has printed a batch.
// Returns the exit status.
int run_listener(const Perch& perch, const ListenOptions& options);

}  // namespace kiv
