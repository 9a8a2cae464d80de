// Entry point of the suite: hands the command line and the case table to the
// run control.
#include <csignal>
#include <string>
#include <vector>

#include "runner/case_descriptor.h"
#include "runner/interrupt.h"
#include "runner/run_control.h"

int main(int argc, char** argv) {
    // Writing to a child that has already exited must give EPIPE, not end
    // the suite.
    std::signal(SIGPIPE, SIG_IGN);
    // Before any other thread starts: SIGINT, SIGTERM and SIGHUP end every
    // child, remove every home, and then end the suite by the same signal.
    nk::start_interrupt_service();
    std::vector<std::string> args(argv, argv + argc);
    return nk::run_control(args, nk::case_table());
}
