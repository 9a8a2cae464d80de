#include "runner/report/pretty_report.h"

#include <utility>

#include "runner/report/console_text.h"

namespace nk {

PrettyReport::PrettyReport(OutputStream& out, Palette palette, bool multi_worker,
                           std::optional<TimeOptions> time_options, bool show_output)
    : out_(out),
      palette_(std::move(palette)),
      multi_worker_(multi_worker),
      time_options_(std::move(time_options)),
      show_output_(show_output) {}

void PrettyReport::listing_started() {}

void PrettyReport::case_listed(const CaseDescriptor& descriptor, std::string_view type_text) {
    out_.write(listing_line(descriptor, type_text));
}

void PrettyReport::listing_finished(std::size_t tests, std::size_t benchmarks, std::size_t) {
    std::string text = tests + benchmarks != 0 ? "\n" : "";
    text += count_of(tests, "test") + ", " + count_of(benchmarks, "benchmark") + "\n";
    out_.write(text);
}

void PrettyReport::run_started(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) {
    out_.write(running_line(test_count, shuffle_seed));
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

void PrettyReport::case_running_long(const CaseDescriptor& descriptor) {
    out_.write(running_long_line(descriptor));
}

void PrettyReport::case_finished(const CaseDescriptor& descriptor, const CaseResult& result,
                                 std::optional<Seconds> duration, std::string_view,
                                 const RunCounters&) {
    if (multi_worker_) write_case_head(descriptor);

    switch (result.outcome) {
        case CaseOutcome::ok:
            out_.write(palette_.paint(Colour::green, "ok"));
            break;
        case CaseOutcome::failed:
        case CaseOutcome::failed_with_message:
            out_.write(palette_.paint(Colour::red, "FAILED"));
            break;
        case CaseOutcome::ignored: {
            std::string word = "ignored";
            if (descriptor.ignore_message) {
                word += ", ";
                word.append(*descriptor.ignore_message);
            }
            out_.write(palette_.paint(Colour::yellow, word));
            break;
        }
        case CaseOutcome::time_limit_exceeded:
            out_.write(palette_.paint(Colour::red, "FAILED (time limit exceeded)"));
            break;
    }

    if (duration) {
        const std::string text = " <" + format_fixed(duration->count(), 3) + "s>";
        std::optional<Colour> colour;
        if (time_options_) {
            const TimeThreshold& limits = time_options_->for_kind(descriptor.kind);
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
    if (show_output_) out_.write(section("successes", summary.passed));
    if (summary.counters.failed != 0) {
        if (!summary.failed.empty()) out_.write(section("failures", summary.failed));
        if (!summary.timed_out.empty()) {
            out_.write(section("failures (time limit exceeded)", summary.timed_out));
        }
    }
    out_.write(result_line(palette_, summary.counters, summary.duration));
    return summary.counters.failed == 0;
}

}  // namespace nk
