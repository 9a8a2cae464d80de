#include "runner/report/junit_report.h"

#include <utility>

#include "runner/text/escape.h"
#include "runner/text/shortest_double.h"
#include "runner/text/utf8.h"

namespace nk {
namespace {

std::string attribute(std::string_view name, std::string_view value) {
    std::string text = " ";
    text += name;
    text += "=\"";
    text += xml_attribute_escape(value);
    text += '"';
    return text;
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The class name and case name shown for a case of each kind.
std::pair<std::string_view, std::string_view> class_and_name(const CaseDescriptor& descriptor) {
    switch (descriptor.kind) {
        case CaseKind::integration: return {"integration", descriptor.name};
        case CaseKind::unit: return {"unit", descriptor.name};
        case CaseKind::documentation: {
            // "<item> - <description>": the item is the class.
            const std::size_t split = descriptor.name.find(" - ");
            if (split == std::string_view::npos) break;
            return {trim(descriptor.name.substr(0, split)), trim(descriptor.name.substr(split + 3))};
        }
        case CaseKind::unclassified: break;
    }
    return {"unknown", descriptor.name};
}

std::string system_out(std::string_view captured) {
    return "<system-out>" + cdata(lossy_utf8(captured)) + "</system-out>";
}

}  // namespace

void JunitReport::run_started(std::size_t /*test_count*/, std::optional<std::uint64_t> /*shuffle_seed*/) {
    out_.write(R"(<?xml version="1.0" encoding="UTF-8"?>)");
}

void JunitReport::case_finished(const CaseDescriptor& descriptor, const CaseResult& result,
                                std::optional<Seconds> duration, std::string_view captured,
                                const RunCounters& /*counters*/) {
    cases_.push_back(StoredCase{descriptor, result, duration, std::string(captured)});
}

std::string JunitReport::testcase_element(const StoredCase& stored) const {
    const auto [class_name, case_name] = class_and_name(stored.descriptor);
    std::string element = "<testcase";
    element += attribute("classname", class_name);
    element += attribute("name", case_name);
    element += attribute("time", stored.duration ? shortest_decimal(stored.duration->count()) : "0");

    std::string content;
    switch (stored.result.outcome) {
        case CaseOutcome::ok:
            if (show_output_ && !stored.captured.empty()) content = system_out(stored.captured);
            break;
        case CaseOutcome::failed:
        case CaseOutcome::failed_with_message:
            content = "<failure";
            if (stored.result.outcome == CaseOutcome::failed_with_message)
                content += attribute("message", stored.result.reason);
            content += attribute("type", "assert") + "/>";
            if (!stored.captured.empty()) content += system_out(stored.captured);
            break;
        case CaseOutcome::time_limit_exceeded:
            content = "<failure" + attribute("type", "timeout") + "/>";
            break;
        case CaseOutcome::ignored:
            return {};
    }
    if (content.empty()) return element + "/>";
    return element + ">" + content + "</testcase>";
}

bool JunitReport::run_finished(const RunSummary& summary) {
    const RunCounters& c = summary.counters;
    std::string body = "<testsuites><testsuite";
    body += attribute("name", "test");
    body += attribute("package", "test");
    body += attribute("id", "0");
    body += attribute("errors", "0");
    body += attribute("failures", std::to_string(c.failed));
    // An interrupted run counts the cases it reports, so that the counters
    // match the elements.
    body += attribute("tests", std::to_string(summary.interrupted ? cases_.size() : c.test_count));
    body += attribute("skipped", std::to_string(c.ignored));
    body += " >";
    for (const StoredCase& stored : cases_) body += testcase_element(stored);
    body += "<system-out/><system-err/></testsuite></testsuites>\n";
    out_.write(body);
    return c.failed == 0;
}

}  // namespace nk
