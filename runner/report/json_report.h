// The `json` report: one JSON object per line for every writer call.
#pragma once

#include "runner/text/output_stream.h"
#include "runner/report/report_writer.h"

namespace nk {

class JsonReport final : public ReportWriter {
public:
    // `show_output`: passing cases' captured text is written too.
    JsonReport(OutputStream& out, bool show_output) : out_(out), show_output_(show_output) {}

    void listing_started() override;
    void case_listed(const CaseDescriptor& descriptor, std::string_view type_text) override;
    void listing_finished(const ListingTotals& totals) override;

    void run_started(const RunStart& start) override;
    void case_started(const CaseDescriptor& descriptor) override;
    void case_running_long(const CaseDescriptor& descriptor, std::chrono::seconds running_for) override;
    void case_finished(const FinishedCase& finished, const RunCounters& counters) override;
    bool run_finished(const RunSummary& summary) override;

private:
    OutputStream& out_;
    bool show_output_;
};

}  // namespace nk
