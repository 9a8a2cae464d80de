/*
 * Writes the console report for people: a line per case as results arrive, then the sections and
 * the result line at the end. A case line is put together from several writes, the head, the
 * coloured word, an optional time and the line feed. The worker mode decides which event writes
 * the head, so that exactly one of case_started and case_finished does it.
 */
#include "runner/report/pretty_report.h"

#include <utility>

#include "runner/report/console_text.h"
#include "runner/text/decimals.h"

namespace nk {

PrettyReport::PrettyReport(OutputStream& out, Palette palette, bool multi_worker,
                           std::optional<TimeOptions> time_options, bool show_output)
    : out_(out),
      palette_(std::move(palette)),
      multi_worker_(multi_worker),
      time_options_(std::move(time_options)),
      show_output_(show_output) {}

void PrettyReport::case_listed(const CaseDescriptor& descriptor, std::string_view type_text) {
    out_.write(listing_line(descriptor, type_text));
}

void PrettyReport::listing_finished(const ListingTotals& totals) {
    // The blank line separates the totals from the listed cases, so an empty listing starts
    // directly with "0 tests, 0 benchmarks".
    std::string text = totals.tests + totals.benchmarks != 0 ? "\n" : "";
    text += count_of(totals.tests, "test") + ", " + count_of(totals.benchmarks, "benchmark") + "\n";
    out_.write(text);
}

void PrettyReport::run_started(const RunStart& start) {
    out_.write(running_line(start.test_count, start.shuffle_seed));
}

void PrettyReport::write_case_head(const CaseDescriptor& descriptor) {
    std::string text = "test ";
    text.append(descriptor.name);
    text += " ... ";
    out_.write(text);
}

void PrettyReport::case_started(const CaseDescriptor& descriptor) {
    // With one worker the name shows while the case runs.
    if (!multi_worker_) write_case_head(descriptor);
}

void PrettyReport::case_running_long(const CaseDescriptor& descriptor, std::chrono::seconds running_for) {
    out_.write(running_long_line(descriptor, running_for));
}

void PrettyReport::case_finished(const FinishedCase& finished, const RunCounters&) {
    const CaseDescriptor& descriptor = finished.descriptor;
    // With several workers, other cases may start or finish between the two events, so the head is
    // held back until the result can follow it at once.
    if (multi_worker_) write_case_head(descriptor);

    const OutcomeText& outcome = outcome_text(finished.result.outcome);
    std::string word(outcome.word);
    if (finished.result.outcome == CaseOutcome::ignored && descriptor.ignore_message) {
        word += ", ";
        word.append(*descriptor.ignore_message);
    }
    out_.write(palette_.paint(outcome.colour, word));

    if (const std::optional<Seconds>& duration = finished.duration) {
        const std::string text = " <" + fixed_decimals(duration->count(), 3) + "s>";
        std::optional<Colour> colour;
        if (time_options_) {
            const TimeThreshold& limits = time_options_->for_kind(descriptor.kind);
            // Critical is tested first because a time past it would normally pass the warn limit
            // too. Both limits are inclusive: with warn at 1 s and critical at 2 s, 2 s is red,
            // 1.5 s yellow and 0.5 s uncoloured.
            if (*duration >= limits.critical) {
                colour = Colour::red;
            } else if (*duration >= limits.warn) {
                colour = Colour::yellow;
            }
        }
        out_.write(colour ? palette_.paint(*colour, text) : text);
    }
    out_.write("\n");
}

bool PrettyReport::run_finished(const RunSummary& summary) {
    // This section appears whenever output is shown, even with no passed case, while the failure
    // sections below are skipped when their list is empty.
    if (show_output_) write_section(out_, "successes", summary.in(SummaryList::passed));
    if (summary.counters.failed != 0) {
        // Failures with and without a message share this list; cases over the time limit have
        // their own.
        if (const auto failed = summary.in(SummaryList::failed); !failed.empty())
            write_section(out_, "failures", failed);
        if (const auto timed_out = summary.in(SummaryList::timed_out); !timed_out.empty())
            write_section(out_, "failures (time limit exceeded)", timed_out);
    }
    out_.write(result_line(palette_, summary.counters, summary.duration));
    return summary.counters.failed == 0;
}

}  // namespace nk
