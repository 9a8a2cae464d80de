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
#include "runner/case/stack_trace.h"
#include "runner/text/escape.h"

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

bool should_run(const CaseDescriptor& descriptor, const RunSettings& settings) {
    return settings.run_tests && !descriptor.ignore;
}

std::optional<JoiningThread> default_start_thread(std::function<void()> work) {
    try {
        return JoiningThread(std::move(work));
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

// The run's counters and finished cases. Each result goes to the writer
// first, with the counters as they were before it, and is then counted.
class Results {
public:
    Results(std::size_t test_count, std::size_t table_size) {
        summary_.counters.test_count = test_count;
        summary_.counters.filtered_out = table_size - test_count;
    }

    // Reports one result; returns true when it is a failure.
    bool report(ReportWriter& writer, FinishedCase finished) {
        writer.case_finished(finished, summary_.counters);
        const OutcomeText& outcome = outcome_text(finished.result.outcome);
        RunCounters& counters = summary_.counters;
        switch (outcome.list) {
            case SummaryList::passed: ++counters.passed; break;
            case SummaryList::failed:
            case SummaryList::timed_out: ++counters.failed; break;
            case SummaryList::ignored: ++counters.ignored; break;
        }
        summary_.finished.push_back(std::move(finished));
        return outcome.counts_as_failure;
    }

    RunSummary& summary() { return summary_; }

private:
    RunSummary summary_;
};

// Starts cases on up to `workers` threads and reports their results as
// they arrive. One loop serves one worker and many: fill the free slots,
// wait for a result or the earliest running-long deadline, give the
// running-long notices that are due, report the result.
class Scheduler {
public:
    Scheduler(std::span<const CaseDescriptor> cases, std::size_t table_size, const RunSettings& settings,
              ReportWriter& writer, const RunLoopConfig& config, std::shared_ptr<ResultQueue> queue)
        : cases_(cases),
          settings_(settings),
          writer_(writer),
          config_(config),
          workers_(config.workers == 0 ? 1 : config.workers),
          start_thread_(config.start_thread ? config.start_thread : default_start_thread),
          queue_(std::move(queue)),
          results_(cases.size(), table_size) {}

    // Runs until every case has reported, fail-fast stops the run or the
    // queue is closed by an interrupt.
    void run() {
        while (!stop_) {
            fill();
            if (stop_ || running_ == 0) return;
            Finished finished;
            const ResultQueue::Wait waited = queue_->pop_until(earliest_deadline(), finished);
            if (waited == ResultQueue::Wait::closed) return;
            const bool got = waited == ResultQueue::Wait::result;
            if (got) deadlines_.erase(finished.index);
            give_running_long_notices();
            if (got) {
                --running_;
                finish(finished);
            }
        }
    }

    RunSummary& summary() { return results_.summary(); }

private:
    // Starts cases in order while a slot is free. A case not to be run is
    // reported ignored at once and takes no slot.
    void fill() {
        while (running_ < workers_ && next_ < cases_.size() && !stop_ && !queue_->closed()) {
            const std::size_t index = next_++;
            writer_.case_started(cases_[index]);
            if (!should_run(cases_[index], settings_)) {
                report(index, CaseRun{{CaseOutcome::ignored, {}}, {}, std::nullopt});
                continue;
            }
            // One worker never reports a case as running long.
            if (workers_ > 1) deadlines_[index] = Clock::now() + config_.running_long_after;
            ++running_;
            start_case(index);
        }
    }

    void start_case(std::size_t index) {
        const CaseDescriptor& descriptor = cases_[index];
        ResultQueue& results = *queue_;
        auto work = [&results, &descriptor, &settings = settings_, index] {
            results.push({index, run_one_case(descriptor, settings)});
        };
        if (std::optional<JoiningThread> thread = start_thread_(work)) {
            threads_.emplace(index, std::move(*thread));
        } else {
            work();
            set_current_thread_name("main");
        }
    }

    Clock::time_point earliest_deadline() const {
        Clock::time_point earliest = Clock::time_point::max();
        for (const auto& [index, deadline] : deadlines_) earliest = std::min(earliest, deadline);
        return earliest;
    }

    // Each case is noticed at most once: its deadline goes with the notice.
    void give_running_long_notices() {
        const Clock::time_point now = Clock::now();
        const auto running_for = std::chrono::duration_cast<std::chrono::seconds>(config_.running_long_after);
        for (auto it = deadlines_.begin(); it != deadlines_.end();) {
            if (it->second <= now) {
                writer_.case_running_long(cases_[it->first], running_for);
                it = deadlines_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void finish(Finished& finished) {
        auto thread = threads_.find(finished.index);
        if (thread != threads_.end()) threads_.erase(thread);  // joins the finished thread
        report(finished.index, std::move(finished.run));
    }

    void report(std::size_t index, CaseRun run) {
        if (config_.escape_controls) run.captured = terminal_safe(run.captured);
        FinishedCase finished{cases_[index], std::move(run.result), run.duration, std::move(run.captured)};
        const bool failure = results_.report(writer_, std::move(finished));
        if (settings_.fail_fast && failure) stop_ = true;
    }

    std::span<const CaseDescriptor> cases_;
    const RunSettings& settings_;
    ReportWriter& writer_;
    const RunLoopConfig& config_;
    const std::size_t workers_;
    const std::function<std::optional<JoiningThread>(std::function<void()>)> start_thread_;
    // Shared with the case threads and the stop routine.
    std::shared_ptr<ResultQueue> queue_;
    Results results_;
    std::size_t next_ = 0;
    std::size_t running_ = 0;
    bool stop_ = false;
    std::map<std::size_t, Clock::time_point> deadlines_;  // running cases not yet noticed
    // Declared last so that it is destroyed first: its destructor joins the
    // threads still running (after fail-fast or an error), which may still
    // push into the queue.
    std::map<std::size_t, JoiningThread> threads_;
};

// A body that throws anything but a case failure still fails only itself;
// its record says what escaped.
std::string unexpected_exception_record(std::string_view what) {
    try {
        raise_case_failure("case ended by an unexpected exception" + std::string(what));
    } catch (const CaseFailure& case_failure) {
        return case_failure.message;
    }
}

}  // namespace

CaseRun run_one_case(const CaseDescriptor& descriptor, const RunSettings& settings) {
    set_current_thread_name(std::string(descriptor.name));
    CaseRun run;
    std::optional<std::string> failure;
    const Clock::time_point start = Clock::now();
    {
        std::optional<CaptureScope> capture;
        if (settings.capture) capture.emplace(run.captured);
        const StackTraceBase trace_base;  // a failure's stack trace ends at the body
        try {
            descriptor.body();
        } catch (CaseFailure& case_failure) {
            // Moved, not copied: it may hold a megabyte of a kiv's output.
            failure = std::move(case_failure.message);
        } catch (const std::exception& error) {
            failure = unexpected_exception_record(std::string(": ") + error.what());
        } catch (...) {
            failure = unexpected_exception_record("");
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
               ReportWriter& writer, const RunLoopConfig& config, Clock::time_point run_start) {
    // The queue outlives the threads: a thread may still push into it while
    // the scheduler joins it. The stop routine shares it, so that a stop
    // that comes after the run is harmless.
    const auto queue = std::make_shared<ResultQueue>();
    if (config.watch_interrupt) config.watch_interrupt([queue] { queue->close(); });
    Scheduler scheduler(cases, table_size, settings, writer, config, queue);

    writer.run_started({cases.size(), settings.shuffle_seed});
    scheduler.run();
    RunSummary& summary = scheduler.summary();
    summary.duration = Clock::now() - run_start;
    summary.interrupted = queue->closed();
    if (summary.interrupted && !config.summary_when_interrupted && config.after_interrupted_report) {
        config.after_interrupted_report();
    }
    const bool passed = writer.run_finished(summary);
    if (summary.interrupted && config.after_interrupted_report) config.after_interrupted_report();
    if (config.watch_interrupt) config.watch_interrupt({});
    return passed && !summary.interrupted;
}

void list_cases(std::span<const CaseDescriptor> cases, ReportWriter& writer) {
    writer.listing_started();
    std::size_t ignored = 0;
    for (const CaseDescriptor& descriptor : cases) {
        writer.case_listed(descriptor, "test");
        if (descriptor.ignore) ++ignored;
    }
    writer.listing_finished({cases.size(), 0, ignored});
}

}  // namespace nk
