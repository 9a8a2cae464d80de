// The default console report: one line per case, then the summary.
#pragma once

#include <optional>

#include "runner/case/time_thresholds.h"
#include "runner/text/output_stream.h"
#include "runner/terminal/palette.h"
#include "runner/report/report_writer.h"

namespace nk {

class PrettyReport final : public ReportWriter {
public:
    // `time_options` decides how durations are coloured; `multi_worker`
    // moves "test NAME ... " from case_started to case_finished.
    PrettyReport(OutputStream& out, Palette palette, bool multi_worker,
                 std::optional<TimeOptions> time_options, bool show_output);

    void listing_started() override;
    void case_listed(const CaseDescriptor& descriptor, std::string_view type_text) override;
    void listing_finished(std::size_t tests, std::size_t benchmarks, std::size_t ignored) override;

    void run_started(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) override;
    void case_started(const CaseDescriptor& descriptor) override;
    void case_running_long(const CaseDescriptor& descriptor) override;
    void case_finished(const CaseDescriptor& descriptor, const CaseResult& result,
                       std::optional<Seconds> duration, std::string_view captured,
                       const RunCounters& counters) override;
    bool run_finished(const RunSummary& summary) override;

private:
    void write_case_head(const CaseDescriptor& descriptor);

    OutputStream& out_;
    Palette palette_;
    bool multi_worker_;
    std::optional<TimeOptions> time_options_;
    bool show_output_;
};

}  // namespace nk
