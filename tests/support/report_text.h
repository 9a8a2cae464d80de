// Reading a report of the suite in a test: its lines, and the message of
// one case's failure record. Text only, on every platform.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace nk::test {

// The lines of `text`, without their line feeds.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The failure message of `case_name` in a pretty report: what its record
// says after "failed at FILE:LINE:COLUMN:", up to the end of the record or
// the start of its stack trace. Empty when the case has no record.
inline std::string failure_message(const std::string& report, const std::string& case_name) {
    const std::string head = "\nthread '" + case_name + "' (";
    std::size_t start = report.find(head);
    if (start == std::string::npos) return {};
    start = report.find(":\n", report.find(" failed at ", start));
    if (start == std::string::npos) return {};
    start += 2;
    // The record ends with a line feed; the pretty report then closes the
    // block with one more, so the message ends at the first empty line, or
    // where the record's stack trace starts.
    const std::size_t trace = report.find("\nstack backtrace:\n", start);
    std::size_t end = std::min(report.find("\n\n", start), trace);
    if (end == std::string::npos) end = report.size();
    return report.substr(start, end - start);
}

}  // namespace nk::test
