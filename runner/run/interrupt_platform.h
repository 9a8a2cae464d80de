// What differs between platforms in ending a run on an interrupt: how the
// process ends, and how a thread waits for that (interrupt_posix.cpp,
// interrupt_windows.cpp). The interrupt service itself is declared in
// interrupt.h.
#pragma once

namespace nk {

// Ends the process as the interrupt `signal` ends it by default: by that
// signal on POSIX; on Windows, where `signal` is the console control event,
// with the status a console process gets from Ctrl+C.
[[noreturn]] void end_process_by(int signal);

// Blocks the calling thread until the process ends.
[[noreturn]] void wait_for_the_end();

}  // namespace nk
