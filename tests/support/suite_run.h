// Running a built suite executable from tests, as a user would.
#pragma once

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

// Entries of the system's temporary directory whose names start with the
// suite's home prefix.
std::vector<std::string> suite_homes();

// The failure message of `case_name` in a pretty report: the text between
// the record's "failed at ...:" line and the end of the record. Empty when
// the report holds no record for that case.
std::string failure_message(const std::string& report, const std::string& case_name);

}  // namespace nk::testing
