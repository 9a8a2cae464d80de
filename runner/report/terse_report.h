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
    void write_progress();

    OutputStream& out_;
    Palette palette_;
    bool show_output_;
    std::size_t results_ = 0;
    std::size_t column_ = 0;
    std::size_t total_ = 0;
};

}  // namespace nk
