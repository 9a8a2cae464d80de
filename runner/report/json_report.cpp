/*
 * Turns each report event into one JSON object on its own line. Every method builds a fresh
 * JsonLine, adds members in a fixed order and writes it in a single call, so no state passes from
 * one event to the next. Optional values are mostly left out when absent.
 */
#include "runner/report/json_report.h"

#include "runner/report/json_builder.h"
#include "runner/text/utf8.h"

namespace nk {

void JsonReport::listing_started() {
    JsonLine().word("type", JsonWord::suite).word("event", JsonWord::discovery).write_to(out_);
}

void JsonReport::case_listed(const CaseDescriptor& descriptor, std::string_view type_text) {
    // The ignore_message key is present for every case, with an empty string when there is no
    // message, unlike the optional members of the run events.
    JsonLine()
        .string("type", type_text)
        .word("event", JsonWord::discovered)
        .string("name", descriptor.name)
        .flag("ignore", descriptor.ignore)
        .string("ignore_message", descriptor.ignore_message.value_or(""))
        .string("source_path", descriptor.source_path)
        .number("start_line", descriptor.start_line)
        .number("start_col", descriptor.start_col)
        .number("end_line", descriptor.end_line)
        .number("end_col", descriptor.end_col)
        .write_to(out_);
}

void JsonReport::listing_finished(const ListingTotals& totals) {
    // The total is the sum of tests and benchmarks, so 3 and 2 give 5; ignored is reported beside
    // it and not added.
    JsonLine()
        .word("type", JsonWord::suite)
        .word("event", JsonWord::completed)
        .number("tests", totals.tests)
        .number("benchmarks", totals.benchmarks)
        .number("total", totals.tests + totals.benchmarks)
        .number("ignored", totals.ignored)
        .write_to(out_);
}

void JsonReport::run_started(const RunStart& start) {
    JsonLine line;
    line.word("type", JsonWord::suite).word("event", JsonWord::started).number("test_count", start.test_count);
    // The key is missing altogether when the run is not shuffled. A seed of 0 is still written,
    // since the test is for presence and not for value.
    if (start.shuffle_seed) line.number("shuffle_seed", *start.shuffle_seed);
    line.write_to(out_);
}

void JsonReport::case_started(const CaseDescriptor& descriptor) {
    JsonLine().word("type", JsonWord::test).word("event", JsonWord::started).string("name", descriptor.name).write_to(out_);
}

void JsonReport::case_running_long(const CaseDescriptor& descriptor, std::chrono::seconds) {
    JsonLine().word("type", JsonWord::test).word("event", JsonWord::timeout).string("name", descriptor.name).write_to(out_);
}

void JsonReport::case_finished(const FinishedCase& finished, const RunCounters& /*counters*/) {
    const CaseDescriptor& descriptor = finished.descriptor;
    const CaseOutcome outcome = finished.result.outcome;
    JsonLine line;
    // Here name comes before event, the reverse of the started and timeout lines, which matters to
    // a reader that compares the text.
    line.word("type", JsonWord::test).string("name", descriptor.name).word("event", outcome_text(outcome).json_event);
    if (finished.duration) line.seconds("exec_time", *finished.duration);
    // Captured text of any outcome other than ok is written regardless of show_output_, ignored
    // cases included.
    if (!finished.captured.empty() && (show_output_ || outcome != CaseOutcome::ok))
        line.string("stdout", lossy_utf8(finished.captured));
    // At most one explanation is added: message for a given reason or an ignore text, reason for
    // an exceeded time limit. A plain failure gets neither.
    if (outcome == CaseOutcome::failed_with_message) {
        line.string("message", finished.result.reason);
    } else if (outcome == CaseOutcome::ignored && descriptor.ignore_message) {
        line.string("message", *descriptor.ignore_message);
    } else if (outcome == CaseOutcome::time_limit_exceeded) {
        line.word("reason", JsonWord::time_limit_exceeded);
    }
    line.write_to(out_);
}

bool JsonReport::run_finished(const RunSummary& summary) {
    const RunCounters& c = summary.counters;
    // An interrupted run with no failures is reported with the event failed, while the return
    // value below depends on the failure count alone.
    JsonLine()
        .word("type", JsonWord::suite)
        .word("event", c.failed == 0 && !summary.interrupted ? JsonWord::ok : JsonWord::failed)
        .number("passed", c.passed)
        .number("failed", c.failed)
        .number("ignored", c.ignored)
        .number("measured", c.measured)
        .number("filtered_out", c.filtered_out)
        .seconds("exec_time", summary.duration)
        .write_to(out_);
    return c.failed == 0;
}

}  // namespace nk
