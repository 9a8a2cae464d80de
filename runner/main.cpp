// Entry point of the suite: hands the command line and the case table to the
// run control.
#include <csignal>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "runner/case/case_descriptor.h"
#include "runner/run/interrupt.h"
#include "runner/run_control.h"

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // Texts of up to a few megabytes (a kiv's output, a failure record) come
    // and go on many case threads at once. Made in mappings of their own,
    // they go back to the system when freed; glibc would otherwise move its
    // threshold up after the first such free and keep them in its heaps.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
    // Writing to a child that has already exited must give EPIPE, not end
    // the suite. (Windows has no such signal: the write just fails.)
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // Before any other thread starts: SIGINT, SIGTERM, SIGHUP and SIGQUIT
    // (on Windows Ctrl+C, Ctrl+Break and closing the console) end every
    // child, remove every home, and then end the suite by the same signal.
    nk::start_interrupt_service();
    std::vector<std::string> args(argv, argv + argc);
    const int status = nk::run_control(args, nk::case_table());
    // The same clean-up at the end of a run: whatever a kiv left running.
    nk::finish_run();
    return status;
}
