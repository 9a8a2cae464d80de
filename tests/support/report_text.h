// Reading a report of the suite in a test: its lines, its run time masked,
// and the message of one case's failure record. Text only, on every
// platform.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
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

// Replaces the run time of the result line, which differs from run to run,
// by "T": "finished in 1.23s" becomes "finished in Ts". Anything else that
// starts the same way is kept as it is.
inline std::string mask_times(const std::string& text) {
    static constexpr std::string_view lead = "finished in ";
    auto digit = [&](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
    std::string masked;
    std::size_t from = 0;
    for (std::size_t at = text.find(lead); at != std::string::npos; at = text.find(lead, at + 1)) {
        // Digits, a point, two digits and "s".
        const std::size_t whole = at + lead.size();
        std::size_t point = whole;
        while (digit(point)) ++point;
        const bool run_time = point > whole && point + 3 < text.size() && text[point] == '.' &&
                              digit(point + 1) && digit(point + 2) && text[point + 3] == 's';
        if (!run_time) continue;
        masked.append(text, from, whole - from).append("Ts");
        from = point + 4;
    }
    return masked.append(text, from, std::string::npos);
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
    // ("stack backtrace:" and its frames, or the line that says none can
    // be named).
    const std::size_t trace = report.find("\nstack backtrace:", start);
    std::size_t end = std::min(report.find("\n\n", start), trace);
    if (end == std::string::npos) end = report.size();
    return report.substr(start, end - start);
}

}  // namespace nk::test
