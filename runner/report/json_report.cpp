#include "runner/report/json_report.h"

#include <string>

#include "runner/text/escape.h"
#include "runner/text/shortest_double.h"
#include "runner/text/utf8.h"

namespace nk {
namespace {

// Builds one line: "{ ", members separated by ", ", " }" and a line feed.
class JsonLine {
public:
    JsonLine& text(std::string_view key, std::string_view value) {
        return raw(key, "\"" + std::string(value) + "\"");
    }
    JsonLine& escaped(std::string_view key, std::string_view value) { return text(key, json_escape(value)); }
    JsonLine& number(std::string_view key, std::uint64_t value) { return raw(key, std::to_string(value)); }
    JsonLine& seconds(std::string_view key, Seconds value) { return raw(key, shortest_decimal(value.count())); }
    JsonLine& flag(std::string_view key, bool value) { return raw(key, value ? "true" : "false"); }

    void write_to(OutputStream& out) {
        line_ += " }\n";
        out.write(line_);
    }

private:
    JsonLine& raw(std::string_view key, std::string_view value) {
        line_ += line_.size() == 1 ? " " : ", ";
        line_ += '"';
        line_ += key;
        line_ += "\": ";
        line_ += value;
        return *this;
    }

    std::string line_ = "{";
};

std::string_view event_of(CaseOutcome outcome) {
    switch (outcome) {
        case CaseOutcome::ok: return "ok";
        case CaseOutcome::ignored: return "ignored";
        case CaseOutcome::failed:
        case CaseOutcome::failed_with_message:
        case CaseOutcome::time_limit_exceeded: break;
    }
    return "failed";
}

}  // namespace

void JsonReport::listing_started() {
    JsonLine().text("type", "suite").text("event", "discovery").write_to(out_);
}

void JsonReport::case_listed(const CaseDescriptor& descriptor, std::string_view type_text) {
    JsonLine()
        .text("type", type_text)
        .text("event", "discovered")
        .escaped("name", descriptor.name)
        .flag("ignore", descriptor.ignore)
        .escaped("ignore_message", descriptor.ignore_message.value_or(""))
        .escaped("source_path", descriptor.source_path)
        .number("start_line", descriptor.start_line)
        .number("start_col", descriptor.start_col)
        .number("end_line", descriptor.end_line)
        .number("end_col", descriptor.end_col)
        .write_to(out_);
}

void JsonReport::listing_finished(std::size_t tests, std::size_t benchmarks, std::size_t ignored) {
    JsonLine()
        .text("type", "suite")
        .text("event", "completed")
        .number("tests", tests)
        .number("benchmarks", benchmarks)
        .number("total", tests + benchmarks)
        .number("ignored", ignored)
        .write_to(out_);
}

void JsonReport::run_started(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) {
    JsonLine line;
    line.text("type", "suite").text("event", "started").number("test_count", test_count);
    if (shuffle_seed) line.number("shuffle_seed", *shuffle_seed);
    line.write_to(out_);
}

void JsonReport::case_started(const CaseDescriptor& descriptor) {
    JsonLine().text("type", "test").text("event", "started").escaped("name", descriptor.name).write_to(out_);
}

void JsonReport::case_running_long(const CaseDescriptor& descriptor) {
    JsonLine().text("type", "test").text("event", "timeout").escaped("name", descriptor.name).write_to(out_);
}

void JsonReport::case_finished(const CaseDescriptor& descriptor, const CaseResult& result,
                               std::optional<Seconds> duration, std::string_view captured,
                               const RunCounters& /*counters*/) {
    JsonLine line;
    line.text("type", "test").escaped("name", descriptor.name).text("event", event_of(result.outcome));
    if (duration) line.seconds("exec_time", *duration);
    if (!captured.empty() && (show_output_ || result.outcome != CaseOutcome::ok))
        line.escaped("stdout", lossy_utf8(captured));
    if (result.outcome == CaseOutcome::failed_with_message) {
        line.escaped("message", result.reason);
    } else if (result.outcome == CaseOutcome::ignored && descriptor.ignore_message) {
        line.escaped("message", *descriptor.ignore_message);
    } else if (result.outcome == CaseOutcome::time_limit_exceeded) {
        line.text("reason", "time limit exceeded");
    }
    line.write_to(out_);
}

bool JsonReport::run_finished(const RunSummary& summary) {
    const RunCounters& c = summary.counters;
    JsonLine()
        .text("type", "suite")
        .text("event", c.failed == 0 && !summary.interrupted ? "ok" : "failed")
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
