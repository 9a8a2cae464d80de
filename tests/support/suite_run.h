// Running a built suite executable from tests, as a user would, and reading
// what it leaves behind.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/invocation.h"
#include "tests/support/process.h"
#include "tests/support/report_text.h"
#include "tests/support/temp_dir.h"

namespace nk::test {

// Runs `program` with `args` and the test's environment changed by `env`,
// with a marker variable that lets leftover_processes() find its
// descendants afterwards. A run that cannot start, or that outlasts
// `bound` (a generous guard against a hung suite) and is killed, says so on
// its standard error.
CapturedOutput run_suite(const std::string& program, const std::vector<std::string>& args,
                         const EnvChanges& env = {}, const std::string& marker = {},
                         std::chrono::seconds bound = std::chrono::seconds(120));

// Pids of running processes whose environment holds NK_TEST_MARKER=marker.
std::vector<int> leftover_processes(const std::string& marker);

// A marker unique to this process and call.
std::string unique_marker();

// Whatever a failed check leaves running is ended when the test ends, so no
// process of the test outlives it: SIGKILL to every process with `marker`.
class EndLeftovers {
public:
    explicit EndLeftovers(std::string marker) : marker_(std::move(marker)) {}
    ~EndLeftovers();
    EndLeftovers(const EndLeftovers&) = delete;
    EndLeftovers& operator=(const EndLeftovers&) = delete;

private:
    std::string marker_;
};

// A temporary directory given to a suite run as TMPDIR: it holds that run's
// homes and nobody else's, so a test sees only its own leftovers.
class PrivateTmp : public TempDir {
public:
    PrivateTmp() : TempDir("nk-test") {}
    // Whether it holds anything named like a case's home (or a run's lock
    // file beside its homes).
    bool holds_a_home() const { return holds_a_home_in(path()); }
    static bool holds_a_home_in(const std::filesystem::path& dir);
};

}  // namespace nk::test
