// Entry point of the suite: hands the command line and the case table to the
// run control.
#include <csignal>
#include <string>
#include <vector>

#include "runner/case/case_descriptor.h"
#include "runner/run/interrupt.h"
#include "runner/run_control.h"

int main(int argc, char** argv) {
    // Writing to a child that has already exited must give EPIPE, not end
    // the suite.
    std::signal(SIGPIPE, SIG_IGN);
    // Before any other thread starts: SIGINT, SIGTERM, SIGHUP and SIGQUIT
    // end every child, remove every home, and then end the suite by the same
    // signal.
    nk::start_interrupt_service();
    std::vector<std::string> args(argv, argv + argc);
    const int status = nk::run_control(args, nk::case_table());
    // The same clean-up at the end of a run: whatever a kiv left running.
    nk::finish_run();
    return status;
}
