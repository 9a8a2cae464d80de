// The one event interface between the run loop and the report writers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/case/case_descriptor.h"
#include "runner/report/outcome.h"

namespace nk {

struct RunCounters {
    std::size_t test_count = 0;
    std::size_t passed = 0;
    std::size_t failed = 0;  // all three failure kinds
    std::size_t ignored = 0;
    std::size_t measured = 0;
    std::size_t filtered_out = 0;
};

using Seconds = std::chrono::duration<double>;

// A run is about to start its cases.
struct RunStart {
    std::size_t test_count = 0;
    std::optional<std::uint64_t> shuffle_seed{};
};

// A listing has listed its cases.
struct ListingTotals {
    std::size_t tests = 0;
    std::size_t benchmarks = 0;
    std::size_t ignored = 0;
};

// A finished case with its captured text (raw bytes, decoded by the writers).
struct FinishedCase {
    CaseDescriptor descriptor;
    CaseResult result{};
    // Present only when per-case times are measured.
    std::optional<Seconds> duration{};
    std::string captured{};
};

struct RunSummary {
    RunCounters counters;
    // Every finished case, in the order the results arrived.
    std::vector<FinishedCase> finished;
    Seconds duration{};
    // The run was stopped by an interrupt: the counters and the list hold
    // only the results that had arrived, and cases may be missing.
    bool interrupted = false;

    // The finished cases of one summary list, in arrival order.
    std::vector<const FinishedCase*> in(SummaryList list) const {
        std::vector<const FinishedCase*> cases;
        for (const FinishedCase& finished_case : finished) {
            if (outcome_text(finished_case.result.outcome).list == list) cases.push_back(&finished_case);
        }
        return cases;
    }
};

// Called from the run loop's thread only. Writes go to an OutputStream or a
// file and throw IoError on failure. Every operation does nothing by
// default, so a writer overrides only what it writes.
class ReportWriter {
public:
    virtual ~ReportWriter() = default;

    virtual void listing_started() {}
    virtual void case_listed(const CaseDescriptor& /*descriptor*/, std::string_view /*type_text*/) {}
    virtual void listing_finished(const ListingTotals& /*totals*/) {}

    virtual void run_started(const RunStart& /*start*/) {}
    virtual void case_started(const CaseDescriptor& /*descriptor*/) {}
    // The case has been running for `running_for` without a result.
    virtual void case_running_long(const CaseDescriptor& /*descriptor*/, std::chrono::seconds /*running_for*/) {}
    // `counters` are those before this result.
    virtual void case_finished(const FinishedCase& /*finished*/, const RunCounters& /*counters*/) {}
    // Returns true when no case failed.
    virtual bool run_finished(const RunSummary& summary) { return summary.counters.failed == 0; }
};

}  // namespace nk
