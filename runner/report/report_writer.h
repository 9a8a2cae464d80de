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

namespace nk {

enum class CaseOutcome { ok, failed, failed_with_message, ignored, time_limit_exceeded };

struct CaseResult {
    CaseOutcome outcome = CaseOutcome::ok;
    // The run control's reason, for failed_with_message only.
    std::string reason{};
};

struct RunCounters {
    std::size_t test_count = 0;
    std::size_t passed = 0;
    std::size_t failed = 0;  // all three failure kinds
    std::size_t ignored = 0;
    std::size_t measured = 0;
    std::size_t filtered_out = 0;
};

using Seconds = std::chrono::duration<double>;

// A finished case with its captured text (raw bytes, decoded by the writers).
struct FinishedCase {
    CaseDescriptor descriptor;
    std::string captured;
};

struct RunSummary {
    RunCounters counters;
    // Each list in the order the results arrived.
    std::vector<FinishedCase> passed;
    std::vector<FinishedCase> failed;     // failed and failed_with_message
    std::vector<FinishedCase> timed_out;  // time_limit_exceeded
    std::vector<FinishedCase> ignored;
    Seconds duration{};
    // The run was stopped by an interrupt: the counters and lists hold only
    // the results that had arrived, and cases may be missing.
    bool interrupted = false;
};

// Called from the run loop's thread only. Writes go to an OutputStream and
// throw IoError on failure.
class ReportWriter {
public:
    virtual ~ReportWriter() = default;

    virtual void listing_started() = 0;
    virtual void case_listed(const CaseDescriptor& descriptor, std::string_view type_text) = 0;
    virtual void listing_finished(std::size_t tests, std::size_t benchmarks, std::size_t ignored) = 0;

    virtual void run_started(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) = 0;
    virtual void case_started(const CaseDescriptor& descriptor) = 0;
    virtual void case_running_long(const CaseDescriptor& descriptor) = 0;
    // `duration` is present only when per-case times are measured.
    virtual void case_finished(const CaseDescriptor& descriptor, const CaseResult& result,
                               std::optional<Seconds> duration, std::string_view captured,
                               const RunCounters& counters) = 0;
    // Returns true when no case failed.
    virtual bool run_finished(const RunSummary& summary) = 0;
};

}  // namespace nk
