// Running the built suite from a Windows test, as a user runs it, with what
// it leaves behind: the suite is started through the fixtures' own process
// layer, so it runs in a Job Object of the test's, and every process it
// starts, and those started by them, runs in that job too (jobs nest). What
// is still in the job once the suite has ended was left running.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/invocation.h"
#include "fixtures/process/environment.h"
#include "fixtures/process/process.h"

namespace nk::test {

// A folder given to a suite run as its temporary folder (TMP and TEMP): it
// holds that run's homes and lock, and nobody else's. Removed with the test.
class PrivateTemp {
public:
    explicit PrivateTemp(std::string_view name = "nk-test");
    ~PrivateTemp();
    PrivateTemp(const PrivateTemp&) = delete;
    PrivateTemp& operator=(const PrivateTemp&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The names of what it holds.
    std::vector<std::string> entries() const;
    // Its path as the environment gives it, with TMP and TEMP set to it.
    std::vector<EnvChange> as_temp() const;

private:
    std::filesystem::path path_;
};

struct SuiteRun {
    CapturedOutput output;
    // The image names of the processes left in the suite's job after it
    // ended (console hosts left out: the system's, and gone with them).
    std::vector<std::string> left_running;
};

// Runs `program` with `args` and the test's environment changed by `env`,
// reads its output to the end, and says what it left running; a run that
// outlasts `bound` is ended and says so on its standard error.
SuiteRun run_suite(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<EnvChange>& env = {},
                   std::chrono::seconds bound = std::chrono::seconds(600));

// The image names of the processes running in `job`, but `except` and
// console hosts.
std::vector<std::string> processes_in_job(HANDLE job, DWORD except);

// Waits until `job` holds no process but console hosts, for at most
// `bound`; what it still holds then.
std::vector<std::string> wait_until_job_empty(HANDLE job, std::chrono::milliseconds bound);

}  // namespace nk::test
