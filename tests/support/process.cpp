// What starting a program from a test does the same way on every system.
#include "tests/support/process.h"

namespace nk::test {

ProcessResult run_process(const ProcessRequest& request) {
    Process process(request);
    const Process::Clock::time_point deadline =
        request.time_limit ? Process::Clock::now() + *request.time_limit : Process::Clock::time_point::max();
    return process.finish(deadline);
}

}  // namespace nk::test
