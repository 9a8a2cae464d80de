#include "runner/run/run_loop.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "runner/case/failure.h"
#include "runner/case/output_capture.h"

namespace nk {
namespace {

using Clock = std::chrono::steady_clock;

struct Finished {
    std::size_t index;
    CaseRun run;
};

// Results handed from case threads to the run loop's thread. Closing it
// (an interrupt) wakes the waiting run loop; results pushed after that are
// dropped, those pushed before are still handed out.
class ResultQueue {
public:
    enum class Wait { result, deadline, closed };

    void push(Finished finished) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            queue_.push_back(std::move(finished));
        }
        ready_.notify_one();
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

    bool closed() {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    // Waits for the next result until `deadline`. Results that arrived
    // before a close come first; then `closed`.
    Wait pop_until(Clock::time_point deadline, Finished& out) {
        std::unique_lock lock(mutex_);
        ready_.wait_until(lock, deadline, [&] { return !queue_.empty() || closed_; });
        if (queue_.empty()) return closed_ ? Wait::closed : Wait::deadline;
        out = std::move(queue_.front());
        queue_.pop_front();
        return Wait::result;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Finished> queue_;
    bool closed_ = false;
};

bool is_failure(CaseOutcome outcome) {
    return outcome == CaseOutcome::failed || outcome == CaseOutcome::failed_with_message ||
           outcome == CaseOutcome::time_limit_exceeded;
}

bool should_run(const CaseDescriptor& descriptor, const RunSettings& settings) {
    return settings.run_tests && !descriptor.ignore;
}

std::optional<std::jthread> default_start_thread(std::function<void()> work) {
    try {
        return std::jthread(std::move(work));
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::resource_unavailable_try_again) return std::nullopt;
        throw;
    }
}

// Judges a body's outcome against what the case expects.
CaseResult judge(const CaseDescriptor& descriptor, const std::optional<std::string>& failure) {
    using Kind = ExpectedFailure::Kind;
    const ExpectedFailure& expected = descriptor.expected_failure;
    if (expected.kind == Kind::none) return {failure ? CaseOutcome::failed : CaseOutcome::ok, {}};
    if (!failure) return {CaseOutcome::failed_with_message, "case did not fail as expected"};
    if (expected.kind == Kind::with_message && failure->find(expected.message) == std::string::npos) {
        return {CaseOutcome::failed_with_message,
                "failure message did not contain the expected text\n  failure message: `" + *failure +
                    "`,\n    expected text: `" + std::string(expected.message) + "`"};
    }
    return {CaseOutcome::ok, {}};
}

class Run {
public:
    Run(std::span<const CaseDescriptor> cases, std::size_t table_size, const RunSettings& settings,
        ReportWriter& writer, RunLog* log)
        : cases_(cases), settings_(settings), writer_(writer), log_(log) {
        summary_.counters.test_count = cases.size();
        summary_.counters.filtered_out = table_size - cases.size();
    }

    // Reports one result; returns true when the run should stop (fail-fast).
    bool report(std::size_t index, CaseRun run) {
        const CaseDescriptor& descriptor = cases_[index];
        if (log_) log_->result_line(descriptor, run.result, run.duration);
        writer_.case_finished(descriptor, run.result, run.duration, run.captured, summary_.counters);
        RunCounters& counters = summary_.counters;
        FinishedCase finished{descriptor, std::move(run.captured)};
        switch (run.result.outcome) {
            case CaseOutcome::ok:
                ++counters.passed;
                summary_.passed.push_back(std::move(finished));
                break;
            case CaseOutcome::failed:
            case CaseOutcome::failed_with_message:
                ++counters.failed;
                summary_.failed.push_back(std::move(finished));
                break;
            case CaseOutcome::time_limit_exceeded:
                ++counters.failed;
                summary_.timed_out.push_back(std::move(finished));
                break;
            case CaseOutcome::ignored:
                ++counters.ignored;
                summary_.ignored.push_back(std::move(finished));
                break;
        }
        return settings_.fail_fast && is_failure(run.result.outcome);
    }

    void report_ignored(std::size_t index, bool& stop) {
        stop = report(index, CaseRun{{CaseOutcome::ignored, {}}, {}, std::nullopt});
    }

    RunSummary& summary() { return summary_; }

private:
    std::span<const CaseDescriptor> cases_;
    const RunSettings& settings_;
    ReportWriter& writer_;
    RunLog* log_;
    RunSummary summary_;
};

}  // namespace

CaseRun run_one_case(const CaseDescriptor& descriptor, const RunSettings& settings) {
    set_current_thread_name(std::string(descriptor.name));
    CaseRun run;
    std::optional<std::string> failure;
    const Clock::time_point start = Clock::now();
    {
        std::optional<CaptureScope> capture;
        if (settings.capture) capture.emplace(run.captured);
        try {
            descriptor.body();
        } catch (const CaseFailure& case_failure) {
            failure = case_failure.message;
        } catch (...) {
            // A body that throws anything else still fails only itself; its
            // record says what escaped.
            std::string what = "case ended by an unexpected exception";
            try {
                throw;
            } catch (const std::exception& error) {
                what += ": ";
                what += error.what();
            } catch (...) {
            }
            try {
                raise_case_failure(what);
            } catch (const CaseFailure& case_failure) {
                failure = case_failure.message;
            }
        }
    }
    const Seconds elapsed = Clock::now() - start;
    run.result = judge(descriptor, failure);
    if (run.result.outcome == CaseOutcome::failed_with_message) run.captured += "note: " + run.result.reason;
    if (settings.time_options) {
        run.duration = elapsed;
        const TimeThreshold& limits = settings.time_options->for_kind(descriptor.kind);
        if (run.result.outcome == CaseOutcome::ok && settings.time_options->enforce && elapsed >= limits.critical) {
            run.result.outcome = CaseOutcome::time_limit_exceeded;
        }
    }
    return run;
}

bool run_cases(std::span<const CaseDescriptor> cases, std::size_t table_size, const RunSettings& settings,
               ReportWriter& writer, RunLog* log, const RunLoopConfig& config, Clock::time_point run_start) {
    // The queue outlives the threads: a thread may still push into it while
    // the thread map below joins it. The stop routine shares it, so that a
    // stop that comes after the run is harmless.
    const auto queue = std::make_shared<ResultQueue>();
    ResultQueue& results = *queue;
    if (config.watch_interrupt) config.watch_interrupt([queue] { queue->close(); });
    std::map<std::size_t, std::jthread> threads;
    Run run(cases, table_size, settings, writer, log);
    const auto start_thread = config.start_thread ? config.start_thread : default_start_thread;
    const std::size_t workers = config.workers == 0 ? 1 : config.workers;

    auto start_case = [&](std::size_t index) {
        const CaseDescriptor& descriptor = cases[index];
        auto work = [&results, &descriptor, &settings, index] {
            results.push({index, run_one_case(descriptor, settings)});
        };
        if (std::optional<std::jthread> thread = start_thread(work)) {
            threads.emplace(index, std::move(*thread));
        } else {
            work();
            set_current_thread_name("main");
        }
    };
    auto finish = [&](Finished& finished) {
        auto thread = threads.find(finished.index);
        if (thread != threads.end()) threads.erase(thread);  // joins the finished thread
        return run.report(finished.index, std::move(finished.run));
    };

    writer.run_started(cases.size(), settings.shuffle_seed);
    bool stop = false;
    if (workers == 1) {
        for (std::size_t index = 0; index < cases.size() && !stop && !results.closed(); ++index) {
            writer.case_started(cases[index]);
            if (!should_run(cases[index], settings)) {
                run.report_ignored(index, stop);
                continue;
            }
            start_case(index);
            Finished finished;
            if (results.pop_until(Clock::time_point::max(), finished) != ResultQueue::Wait::result) break;
            stop = finish(finished);
        }
    } else {
        std::size_t next = 0;
        std::size_t running = 0;
        std::map<std::size_t, Clock::time_point> deadlines;  // running cases not yet warned about
        while (!stop) {
            while (running < workers && next < cases.size() && !stop && !results.closed()) {
                const std::size_t index = next++;
                writer.case_started(cases[index]);
                if (!should_run(cases[index], settings)) {
                    run.report_ignored(index, stop);
                    continue;
                }
                deadlines[index] = Clock::now() + config.running_long_after;
                ++running;
                start_case(index);
            }
            if (stop || running == 0) break;
            Clock::time_point earliest = Clock::time_point::max();
            for (const auto& [index, deadline] : deadlines) earliest = std::min(earliest, deadline);
            Finished finished;
            const ResultQueue::Wait waited = results.pop_until(earliest, finished);
            if (waited == ResultQueue::Wait::closed) break;
            const bool got = waited == ResultQueue::Wait::result;
            if (got) deadlines.erase(finished.index);
            const Clock::time_point now = Clock::now();
            for (auto it = deadlines.begin(); it != deadlines.end();) {
                if (it->second <= now) {
                    writer.case_running_long(cases[it->first]);
                    it = deadlines.erase(it);
                } else {
                    ++it;
                }
            }
            if (got) {
                --running;
                stop = finish(finished);
            }
        }
    }
    RunSummary& summary = run.summary();
    summary.duration = Clock::now() - run_start;
    summary.interrupted = results.closed();
    const bool passed = writer.run_finished(summary);
    if (summary.interrupted && config.after_interrupted_report) config.after_interrupted_report();
    if (config.watch_interrupt) config.watch_interrupt({});
    return passed && !summary.interrupted;
}

void list_cases(std::span<const CaseDescriptor> cases, ReportWriter& writer, RunLog* log) {
    writer.listing_started();
    std::size_t ignored = 0;
    for (const CaseDescriptor& descriptor : cases) {
        writer.case_listed(descriptor, "test");
        if (log) log->listing_line(descriptor);
        if (descriptor.ignore) ++ignored;
    }
    writer.listing_finished(cases.size(), 0, ignored);
}

}  // namespace nk
