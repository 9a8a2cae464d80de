// The clean-up hooks of a run: fixtures register what must be undone (a
// child to end, a home to remove) when the run ends, normally or by an
// interrupt. Only the registry lives here; the signal thread that runs the
// hooks on an interrupt is the run's (runner/run/interrupt.h).
#pragma once

#include <functional>

namespace nk {

// Registers `hook` to run when the run ends or an interrupt arrives, before
// the process ends; hooks run in the order they were registered. Returns
// false, and keeps nothing, once the hooks are closed (an interrupt is being
// handled or the run is ending): the hook would not run.
bool on_interrupt(std::function<void()> hook);

// Closes the registry without running the hooks: on_interrupt keeps nothing
// from now on.
void close_interrupt_hooks();

// Says that an interrupt has arrived: called by the signal thread before
// it runs the hooks. Work under way that the hooks would wait for (keeping
// a failing case's home) asks interrupt_arrived() and stops at once.
void note_interrupt_arrived();
bool interrupt_arrived();

// Closes the registry and runs the hooks once; an exception leaving one is
// dropped and the remaining hooks still run. Later calls run none, but wait
// until the first call has finished them.
void run_interrupt_hooks();

}  // namespace nk
