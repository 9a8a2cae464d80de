// Running a built suite executable from tests, as a user would.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/invocation.h"

namespace nk::testing {

// Variables to set (or, with no value, remove) for one run.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Runs `program` with `args` and the test's environment changed by `env`,
// with a marker variable that lets leftover_processes() find its
// descendants afterwards.
CapturedOutput run_suite(const std::string& program, const std::vector<std::string>& args,
                         const EnvChanges& env = {}, const std::string& marker = {});

// Pids of running processes whose environment holds NK_TEST_MARKER=marker.
std::vector<int> leftover_processes(const std::string& marker);

// A marker unique to this process and call.
std::string unique_marker();

// A private temporary directory, removed with its contents at the end.
// Given to a suite run as TMPDIR, it holds that run's homes and nobody
// else's, so a test sees only its own leftovers.
class PrivateTmp {
public:
    PrivateTmp();
    ~PrivateTmp();
    PrivateTmp(const PrivateTmp&) = delete;
    PrivateTmp& operator=(const PrivateTmp&) = delete;

    // Empty when the directory could not be made.
    const std::filesystem::path& path() const { return path_; }
    // Names of the entries in it.
    std::vector<std::string> entries() const;
    // Whether it holds a directory named like a case's home.
    bool holds_a_home() const;

private:
    std::filesystem::path path_;
};

// The failure message of `case_name` in a pretty report: the text between
// the record's "failed at ...:" line and the end of the record or the start
// of its stack trace. Empty when the report holds no record for that case.
std::string failure_message(const std::string& report, const std::string& case_name);

}  // namespace nk::testing
