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

    void case_listed(const CaseDescriptor& descriptor, std::string_view type_text) override;
    void listing_finished(const ListingTotals& totals) override;

    void run_started(const RunStart& start) override;
    void case_started(const CaseDescriptor& descriptor) override;
    void case_running_long(const CaseDescriptor& descriptor, std::chrono::seconds running_for) override;
    void case_finished(const FinishedCase& finished, const RunCounters& counters) override;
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
