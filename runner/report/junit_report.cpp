#include "runner/report/junit_report.h"

#include <optional>
#include <utility>

#include "runner/report/xml_builder.h"
#include "runner/text/shortest_double.h"

namespace nk {
namespace {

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

// The element of one finished case; none for an ignored case.
std::optional<XmlElement> testcase_element(const FinishedCase& finished, bool show_output) {
    const CaseOutcome outcome = finished.result.outcome;
    if (outcome == CaseOutcome::ignored) return std::nullopt;

    const auto [class_name, case_name] = class_and_name(finished.descriptor);
    XmlElement element("testcase");
    element.attribute("classname", class_name)
        .attribute("name", case_name)
        .attribute("time", finished.duration ? shortest_decimal(finished.duration->count()) : "0");

    const std::string_view failure_type = outcome_text(outcome).junit_failure;
    if (failure_type.empty()) {
        if (show_output && !finished.captured.empty())
            element.child(XmlElement("system-out").text(finished.captured));
        return element;
    }
    XmlElement failure("failure");
    if (outcome == CaseOutcome::failed_with_message) failure.attribute("message", finished.result.reason);
    failure.attribute("type", failure_type);
    element.child(failure);
    // A case failed for time has no captured text to show.
    if (outcome != CaseOutcome::time_limit_exceeded && !finished.captured.empty())
        element.child(XmlElement("system-out").text(finished.captured));
    return element;
}

}  // namespace

void JunitReport::run_started(const RunStart&) {
    out_.write(R"(<?xml version="1.0" encoding="UTF-8"?>)");
}

bool JunitReport::run_finished(const RunSummary& summary) {
    const RunCounters& c = summary.counters;
    XmlElement suite("testsuite");
    suite.attribute("name", "test")
        .attribute("package", "test")
        .attribute("id", "0")
        .attribute("errors", "0")
        .attribute("failures", c.failed)
        // An interrupted run counts the cases it reports, so that the
        // counters match the elements.
        .attribute("tests", summary.interrupted ? summary.finished.size() : c.test_count)
        .attribute("skipped", c.ignored)
        .blank_before_close();
    // Written element by element: each case's captured text is copied once,
    // into its own element, and that is written before the next is made.
    // The suite always has content (its system-out and system-err).
    const XmlElement suites("testsuites");
    out_.write(suites.start_tag() + suite.start_tag());
    for (const FinishedCase& finished : summary.finished) {
        if (std::optional<XmlElement> element = testcase_element(finished, show_output_)) out_.write(element->str());
    }
    out_.write(XmlElement("system-out").str() + XmlElement("system-err").str() + suite.end_tag() +
               suites.end_tag() + "\n");
    return c.failed == 0;
}

}  // namespace nk
