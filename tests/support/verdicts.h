// The verdicts of a whole run in its pretty report, checked against the
// suite's case table: every case passed, or the given ones failed (each
// with a message that starts as given) and all the others passed.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runner/case/case_descriptor.h"
#include "tests/support/report_text.h"

namespace nk::test {

// `report` (its run time masked or not) is the whole report of a default
// run in which every case passed, one line each in completion order.
inline void expect_whole_passing_report(const std::string& stdout_bytes) {
    const std::string report = mask_times(stdout_bytes);
    const std::string head = "\nrunning 22 tests\n";
    const std::string tail = "\ntest result: ok. 22 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
                             "finished in Ts\n\n";
    ASSERT_EQ(report.substr(0, head.size()), head) << report;
    ASSERT_GE(report.size(), head.size() + tail.size());
    ASSERT_EQ(report.substr(report.size() - tail.size()), tail) << report;
    std::multiset<std::string> seen;
    for (const std::string& line : lines_of(report.substr(head.size(), report.size() - head.size() - tail.size())))
        seen.insert(line);
    std::multiset<std::string> expected;
    for (const CaseDescriptor& c : case_table()) expected.insert("test " + std::string(c.name) + " ... ok");
    EXPECT_EQ(seen, expected);
}

// Each case of `failures` failed with a message starting with its text;
// every other case passed, but those in `left_out`, which did not run.
inline void expect_verdicts(const std::string& report,
                            const std::vector<std::pair<const char*, const char*>>& failures,
                            const std::set<std::string>& left_out = {}) {
    std::set<std::string> failing;
    for (const auto& [case_name, message] : failures) {
        failing.insert(case_name);
        EXPECT_NE(report.find("test " + std::string(case_name) + " ... FAILED\n"), std::string::npos) << report;
        EXPECT_EQ(failure_message(report, case_name).rfind(message, 0), 0u)
            << case_name << " failed with:\n" << failure_message(report, case_name);
    }
    for (const std::string& name : left_out) {
        EXPECT_EQ(report.find("test " + name + " ..."), std::string::npos) << name << " should not run:\n" << report;
    }
    for (const CaseDescriptor& c : case_table()) {
        if (failing.count(std::string(c.name)) != 0 || left_out.count(std::string(c.name)) != 0) continue;
        EXPECT_NE(report.find("test " + std::string(c.name) + " ... ok\n"), std::string::npos)
            << c.name << " should pass:\n" << report;
    }
}

}  // namespace nk::test
