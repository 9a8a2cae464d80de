#include "runner/report/terse_report.h"

#include <utility>

#include "runner/report/console_text.h"

namespace nk {

namespace {
// A line holds this many marks before its progress note.
constexpr std::size_t kMarksPerLine = 87;
}  // namespace

TerseReport::TerseReport(OutputStream& out, Palette palette, bool, bool show_output)
    : out_(out), palette_(std::move(palette)), show_output_(show_output) {}

void TerseReport::listing_started() {}

void TerseReport::case_listed(const CaseDescriptor& descriptor, std::string_view type_text) {
    out_.write(listing_line(descriptor, type_text));
}

void TerseReport::listing_finished(std::size_t, std::size_t, std::size_t) {}

void TerseReport::run_started(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) {
    total_ = test_count;
    out_.write(running_line(test_count, shuffle_seed));
}

void TerseReport::case_started(const CaseDescriptor&) {}

void TerseReport::case_running_long(const CaseDescriptor& descriptor) {
    out_.write(running_long_line(descriptor));
}

void TerseReport::write_progress() {
    out_.write(" " + std::to_string(results_) + "/" + std::to_string(total_) + "\n");
    column_ = 0;
}

void TerseReport::case_finished(const CaseDescriptor& descriptor, const CaseResult& result,
                                std::optional<Seconds>, std::string_view, const RunCounters&) {
    switch (result.outcome) {
        case CaseOutcome::ok:
        case CaseOutcome::ignored:
            out_.write(result.outcome == CaseOutcome::ok ? palette_.paint(Colour::green, ".")
                                                         : palette_.paint(Colour::yellow, "i"));
            ++results_;
            ++column_;
            if (column_ % (kMarksPerLine + 1) == kMarksPerLine) write_progress();
            break;
        case CaseOutcome::failed:
        case CaseOutcome::failed_with_message:
        case CaseOutcome::time_limit_exceeded: {
            if (column_ != 0) write_progress();
            ++results_;
            std::string text(descriptor.name);
            text += " --- " + palette_.paint(Colour::red, "FAILED") + "\n";
            out_.write(text);
            break;
        }
    }
}

bool TerseReport::run_finished(const RunSummary& summary) {
    if (show_output_) out_.write(section("successes", summary.passed));
    // Cases failed for time are counted but not listed here.
    if (summary.counters.failed != 0) out_.write(section("failures", summary.failed));
    out_.write(result_line(palette_, summary.counters, summary.duration));
    if (total_ == 1 && summary.counters.ignored == 1 && summary.ignored.size() == 1 &&
        summary.ignored.front().descriptor.ignore_message) {
        const CaseDescriptor& only = summary.ignored.front().descriptor;
        std::string text = "test: ";
        text.append(only.name);
        text += ", ignore_message: ";
        text.append(*only.ignore_message);
        text += "\n\n";
        out_.write(text);
    }
    return summary.counters.failed == 0;
}

}  // namespace nk
