// Interrupts on Windows: Ctrl+C, Ctrl+Break and the closing of the console
// reach a handler registered with SetConsoleCtrlHandler, which the system
// calls on a thread of its own, once per event; the process then ends with
// the status a console process gets from Ctrl+C.
#include <atomic>
#include <windows.h>

#include "runner/run/interrupt.h"
#include "runner/run/interrupt_platform.h"

namespace nk {
namespace {

// 0xC000013A, STATUS_CONTROL_C_EXIT: how a console process ended by Ctrl+C
// exits.
constexpr UINT kControlCExit = 0xC000013Au;

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT: {
            // One event is handled; a second one (Ctrl+C pressed again)
            // waits here for the first to end the process, as a second
            // signal waits in its queue on POSIX.
            static std::atomic<bool> handling{false};
            if (handling.exchange(true)) wait_for_the_end();
            handle_interrupt(static_cast<int>(event));
        }
        default:
            return FALSE;
    }
}

}  // namespace

// A process started with Ctrl+C ignored (CREATE_NEW_PROCESS_GROUP, or
// SetConsoleCtrlHandler(NULL, TRUE) in its parent) is never called for
// it: the ignored event stays ignored, as on POSIX.
void start_interrupt_service() { SetConsoleCtrlHandler(on_console_event, TRUE); }

[[noreturn]] void wait_for_the_end() {
    for (;;) Sleep(INFINITE);
}

[[noreturn]] void end_process_by(int) {
    // Ends at once, as a signal's default action does: nothing of the run
    // (no destructor, no handler of the C runtime) runs on in the meantime.
    TerminateProcess(GetCurrentProcess(), kControlCExit);
    for (;;) Sleep(INFINITE);
}

}  // namespace nk
