// The `junit` report: a JUnit XML document written whole at the end of a run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runner/text/output_stream.h"
#include "runner/report/report_writer.h"

namespace nk {

class JunitReport final : public ReportWriter {
public:
    // `show_output`: passing cases' captured text is written too.
    JunitReport(OutputStream& out, bool show_output) : out_(out), show_output_(show_output) {}

    // A junit listing is written by the pretty writer; these do nothing.
    void listing_started() override {}
    void case_listed(const CaseDescriptor&, std::string_view) override {}
    void listing_finished(std::size_t, std::size_t, std::size_t) override {}

    void run_started(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) override;
    void case_started(const CaseDescriptor&) override {}
    void case_running_long(const CaseDescriptor&) override {}
    void case_finished(const CaseDescriptor& descriptor, const CaseResult& result,
                       std::optional<Seconds> duration, std::string_view captured,
                       const RunCounters& counters) override;
    bool run_finished(const RunSummary& summary) override;

private:
    struct StoredCase {
        CaseDescriptor descriptor;
        CaseResult result;
        std::optional<Seconds> duration;
        std::string captured;
    };

    std::string testcase_element(const StoredCase& stored) const;

    OutputStream& out_;
    bool show_output_;
    // Finished cases in arrival order, held until the run ends.
    std::vector<StoredCase> cases_;
};

}  // namespace nk
