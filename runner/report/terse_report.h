// The terse console report: one mark per passing or ignored case, one line
// per failure, then the summary.
#pragma once

#include <cstddef>

#include "runner/text/output_stream.h"
#include "runner/terminal/palette.h"
#include "runner/report/report_writer.h"

namespace nk {

class TerseReport final : public ReportWriter {
public:
    // The worker count does not change terse output; the parameter keeps
    // both console reports made the same way.
    TerseReport(OutputStream& out, Palette palette, bool multi_worker, bool show_output);

    void case_listed(const CaseDescriptor& descriptor, std::string_view type_text) override;

    void run_started(const RunStart& start) override;
    void case_running_long(const CaseDescriptor& descriptor, std::chrono::seconds running_for) override;
    void case_finished(const FinishedCase& finished, const RunCounters& counters) override;
    bool run_finished(const RunSummary& summary) override;

private:
    void write_progress();

    OutputStream& out_;
    Palette palette_;
    bool show_output_;
    std::size_t results_ = 0;
    std::size_t column_ = 0;
    std::size_t total_ = 0;
};

}  // namespace nk
