// Hands every event to several writers, one after the other, in the order
// they were given: the run loop and the run control hold one writer however
// many outputs a run has.
#pragma once

#include <vector>

#include "runner/report/report_writer.h"

namespace nk {

class FanOut final : public ReportWriter {
public:
    // The writers are not owned; null entries are skipped.
    explicit FanOut(std::vector<ReportWriter*> writers);

    void listing_started() override;
    void case_listed(const CaseDescriptor& descriptor, std::string_view type_text) override;
    void listing_finished(const ListingTotals& totals) override;
    void run_started(const RunStart& start) override;
    void case_started(const CaseDescriptor& descriptor) override;
    void case_running_long(const CaseDescriptor& descriptor, std::chrono::seconds running_for) override;
    void case_finished(const FinishedCase& finished, const RunCounters& counters) override;
    // Every writer finishes; true when every one of them returned true.
    bool run_finished(const RunSummary& summary) override;

private:
    std::vector<ReportWriter*> writers_;
};

}  // namespace nk
