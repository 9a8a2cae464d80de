/*
 * Prints each passing or ignored case as a mark and breaks the marks into lines that end in a
 * progress count. run_started has to come first, because it stores the total used by that count
 * and by the closing message. case_finished keeps two counters, one for all results and one for
 * the marks on the open line.
 */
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

void TerseReport::case_listed(const CaseDescriptor& descriptor, std::string_view type_text) {
    out_.write(listing_line(descriptor, type_text));
}

void TerseReport::run_started(const RunStart& start) {
    total_ = start.test_count;
    out_.write(running_line(start.test_count, start.shuffle_seed));
}

void TerseReport::case_running_long(const CaseDescriptor& descriptor, std::chrono::seconds running_for) {
    out_.write(running_long_line(descriptor, running_for));
}

// Ends the open line with results over total, such as " 87/200". Without the reset of the column,
// a failure right after it would print a second note.
void TerseReport::write_progress() {
    std::string progress = " ";  // not " " + ...: a false -Wrestrict of g++ 12 at -O3
    progress += std::to_string(results_);
    progress += '/';
    progress += std::to_string(total_);
    progress += '\n';
    out_.write(progress);
    column_ = 0;
}

void TerseReport::case_finished(const FinishedCase& finished, const RunCounters&) {
    const OutcomeText& outcome = outcome_text(finished.result.outcome);
    if (!outcome.mark.empty()) {
        out_.write(palette_.paint(outcome.colour, outcome.mark));
        ++results_;
        ++column_;
        // The counters are raised before this test, so the 87th mark is part of the count that
        // closes its line.
        if (column_ % (kMarksPerLine + 1) == kMarksPerLine) write_progress();
        return;
    }
    // A failure gets a line of its own.
    if (column_ != 0) write_progress();
    // Raised after the progress note, which covers only earlier results: three marks of ten cases,
    // then a failure, give " 3/10" and leave the count at 4.
    ++results_;
    std::string text(finished.descriptor.name);
    text += " --- " + palette_.paint(outcome.colour, "FAILED") + "\n";
    out_.write(text);
}

bool TerseReport::run_finished(const RunSummary& summary) {
    if (show_output_) write_section(out_, "successes", summary.in(SummaryList::passed));
    // Cases failed for time are counted but not listed here.
    if (summary.counters.failed != 0) write_section(out_, "failures", summary.in(SummaryList::failed));
    out_.write(result_line(palette_, summary.counters, summary.duration));
    const std::vector<const FinishedCase*> ignored = summary.in(SummaryList::ignored);
    // Only a run of a single case, ignored with a message, repeats that message; the size test
    // keeps front() off an empty list.
    if (total_ == 1 && summary.counters.ignored == 1 && ignored.size() == 1 &&
        ignored.front()->descriptor.ignore_message) {
        const CaseDescriptor& only = ignored.front()->descriptor;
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
