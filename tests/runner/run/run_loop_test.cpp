// The run loop against a recording writer and small in-process case bodies.
#include "runner/run/run_loop.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner/case/failure.h"
#include "runner/case/output_capture.h"

namespace nk {
namespace {

using namespace std::chrono_literals;

// Records every writer call as one line of text.
class RecordingWriter final : public ReportWriter {
public:
    // Nothing here is locked. The recorder relies on the run loop making its writer calls one at a
    // time, even with several workers.
    std::vector<std::string> calls;
    std::vector<std::chrono::seconds> running_long_for;
    std::vector<std::string> captured;  // per finished case, in order
    RunSummary summary;
    // The two hooks run inside the writer call, after the call has been recorded. A test that
    // opens the gate from a hook thus knows that its entry is already in the list.
    std::function<void(const CaseDescriptor&)> on_running_long;
    std::function<void(const CaseDescriptor&)> on_finished;

    void listing_started() override { calls.push_back("listing_started"); }
    void case_listed(const CaseDescriptor& d, std::string_view type) override {
        calls.push_back("listed " + std::string(d.name) + " " + std::string(type));
    }
    void listing_finished(const ListingTotals& totals) override {
        calls.push_back("listing_finished " + std::to_string(totals.tests) + " " + std::to_string(totals.benchmarks) +
                        " " + std::to_string(totals.ignored));
    }
    void run_started(const RunStart& start) override {
        calls.push_back("run_started " + std::to_string(start.test_count) +
                        (start.shuffle_seed ? " " + std::to_string(*start.shuffle_seed) : ""));
    }
    void case_started(const CaseDescriptor& d) override { calls.push_back("started " + std::string(d.name)); }
    void case_running_long(const CaseDescriptor& d, std::chrono::seconds running_for) override {
        calls.push_back("long " + std::string(d.name));
        running_long_for.push_back(running_for);
        if (on_running_long) on_running_long(d);
    }
    void case_finished(const FinishedCase& f, const RunCounters&) override {
        // The outcome is used as an index, so the words must stand in the order of the CaseOutcome
        // values, and a new value needs a word here.
        static const char* words[] = {"ok", "failed", "failed_with_message", "ignored", "time_limit_exceeded"};
        calls.push_back("finished " + std::string(f.descriptor.name) + " " +
                        words[static_cast<int>(f.result.outcome)] + (f.duration ? " timed" : ""));
        captured.emplace_back(f.captured);
        if (on_finished) on_finished(f.descriptor);
    }
    bool run_finished(const RunSummary& s) override {
        calls.push_back("run_finished");
        // The summary is copied so that a test can still examine it after run_cases has returned.
        summary = s;
        return s.counters.failed == 0;
    }
};

// A gate that a case body can wait at until the test opens it.
struct Gate {
    // The mutex guards open, which the test side sets and case bodies read on other threads.
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        // The lock is already released here, so a woken thread can take the mutex without waiting
        // for this one.
        cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        // The condition is checked before sleeping, so a body that arrives after release passes
        // straight through, and a spurious wake-up does not let it pass early.
        cv.wait(lock, [&] { return open; });
    }
    // The gate outlives the single test and stays open once released. A test that depends on it
    // being shut has to call this first, while no case is waiting.
    void reset() {
        std::lock_guard lock(mutex);
        open = false;
    }
};

// This must be a global because a case body is a plain function pointer and cannot capture
// anything.
Gate gate;

void passes() {}
void fails() { raise_case_failure("boom"); }
void prints_then_fails() {
    emit_stdout("said something\n");
    raise_case_failure("it broke");
}
void waits_at_gate() { gate.wait(); }
// This exception does not come from raise_case_failure, so it exercises the handling of errors a
// body did not mean as a case failure.
void throws_runtime_error() { throw std::runtime_error("stray"); }

CaseDescriptor make(std::string_view name, void (*body)(), bool ignore = false) {
    CaseDescriptor d;
    d.name = name;
    d.body = body;
    d.ignore = ignore;
    return d;
}

bool run(const std::vector<CaseDescriptor>& cases, RecordingWriter& writer, const RunSettings& settings,
         std::size_t workers, std::chrono::milliseconds long_after = 60s) {
    RunLoopConfig config;
    config.workers = workers;
    config.running_long_after = long_after;
    // The number of cases before filtering is given as two more than are passed, so each run
    // through this helper has two filtered out. The default of 60 seconds for long_after keeps
    // notices out of tests that do not ask for them.
    return run_cases(cases, cases.size() + 2, settings, writer, config, std::chrono::steady_clock::now());
}

TEST(RunLoop, OneWorkerStartsEachCaseRightBeforeItsResult) {
    RecordingWriter writer;
    // The failure of "b" does not keep "c" from running, because default settings have no
    // fail_fast.
    const bool ok = run({make("a", passes), make("b", fails), make("c", passes)}, writer, {}, 1);
    EXPECT_FALSE(ok);
    EXPECT_EQ(writer.calls, (std::vector<std::string>{"run_started 3", "started a", "finished a ok", "started b",
                                                      "finished b failed", "started c", "finished c ok",
                                                      "run_finished"}));
    EXPECT_EQ(writer.summary.counters.passed, 2u);
    EXPECT_EQ(writer.summary.counters.failed, 1u);
    EXPECT_EQ(writer.summary.counters.filtered_out, 2u);
    ASSERT_EQ(writer.summary.in(SummaryList::failed).size(), 1u);
    EXPECT_EQ(writer.summary.in(SummaryList::failed)[0]->descriptor.name, "b");
}

TEST(RunLoop, TwoWorkersReportResultsInArrivalOrder) {
    // "slow" waits until the result of "fast" has been reported, so arrival
    // order differs from start order.
    gate.reset();
    RecordingWriter writer;
    // "slow" can end only after this hook has seen "fast". A loop that held results back to report
    // them in start order would therefore hang here instead of merely failing the comparison.
    writer.on_finished = [](const CaseDescriptor& d) {
        if (d.name == "fast") gate.release();
    };
    const bool ok = run({make("slow", waits_at_gate), make("fast", passes)}, writer, {}, 2);
    EXPECT_TRUE(ok);
    EXPECT_EQ(writer.calls, (std::vector<std::string>{"run_started 2", "started slow", "started fast",
                                                      "finished fast ok", "finished slow ok", "run_finished"}));
}

TEST(RunLoop, RunningLongIsReportedOnceWithSeveralWorkersOnly) {
    gate.reset();
    RecordingWriter writer;
    // Only the notice itself opens the gate, so "sleepy" cannot end without it. The 200 ms
    // threshold leaves "quick" ample time to finish before a notice about it would be due.
    writer.on_running_long = [](const CaseDescriptor&) { gate.release(); };
    EXPECT_TRUE(run({make("sleepy", waits_at_gate), make("quick", passes)}, writer, {}, 2, 200ms));
    EXPECT_EQ(std::count(writer.calls.begin(), writer.calls.end(), "long sleepy"), 1);
    EXPECT_EQ(std::count(writer.calls.begin(), writer.calls.end(), "long quick"), 0);

    // With one worker nobody reports it, so the case is released from outside.
    gate.reset();
    RecordingWriter single;
    // The case is held for about 100 ms, five times the 20 ms threshold, so a notice would have
    // been due if one worker produced any. The thread must be joined before it goes out of scope,
    // or its destructor ends the program.
    std::thread opener([] {
        std::this_thread::sleep_for(100ms);
        gate.release();
    });
    EXPECT_TRUE(run({make("sleepy", waits_at_gate)}, single, {}, 1, 20ms));
    opener.join();
    EXPECT_EQ(std::count(single.calls.begin(), single.calls.end(), "long sleepy"), 0);
}

TEST(RunLoop, RunningLongNoticeCarriesTheThreshold) {
    gate.reset();
    RecordingWriter writer;
    writer.on_running_long = [](const CaseDescriptor&) { gate.release(); };
    EXPECT_TRUE(run({make("sleepy", waits_at_gate), make("quick", passes)}, writer, {}, 2, 1000ms));
    // The threshold is configured in milliseconds and reaches the writer in whole seconds: 1000ms
    // arrives as 1s. The single element also confirms that there was one notice in all.
    EXPECT_EQ(writer.running_long_for, std::vector<std::chrono::seconds>{1s});
}

TEST(RunLoop, IgnoredAndNotRunCasesAreReportedWithoutRunning) {
    RunSettings settings;
    RecordingWriter writer;
    // The ignored case has a body that fails, so running it by mistake would change its outcome to
    // failed.
    EXPECT_TRUE(run({make("a", fails, /*ignore=*/true), make("b", passes)}, writer, settings, 2));
    // Although there are two workers, "a" is finished before "b" starts: an ignored case needs no
    // thread and its result is reported on the spot.
    EXPECT_EQ(writer.calls, (std::vector<std::string>{"run_started 2", "started a", "finished a ignored",
                                                      "started b", "finished b ok", "run_finished"}));

    // With run_tests off, both cases are reported as ignored although neither descriptor asks for
    // it, and their failing bodies leave the failed count at zero.
    settings.run_tests = false;
    RecordingWriter bench;
    EXPECT_TRUE(run({make("a", fails), make("b", fails)}, bench, settings, 1));
    EXPECT_EQ(bench.summary.counters.ignored, 2u);
    EXPECT_EQ(bench.summary.counters.failed, 0u);
}

TEST(RunLoop, FailFastStopsStartingCasesAfterTheFirstFailure) {
    RunSettings settings;
    settings.fail_fast = true;
    // With one worker "b" is not reached at all. With two it is already running when "a" fails,
    // which is the harder case.
    for (std::size_t workers : {1u, 2u}) {
        SCOPED_TRACE(workers);
        // The other cases wait until the failure has been reported, so none
        // of them can finish and free a slot before it.
        gate.reset();
        RecordingWriter writer;
        writer.on_finished = [](const CaseDescriptor& d) {
            if (d.name == "a") gate.release();
        };
        EXPECT_FALSE(run({make("a", fails), make("b", waits_at_gate), make("c", passes), make("d", passes)}, writer,
                         settings, workers));
        ASSERT_GE(writer.calls.size(), 2u);
        EXPECT_EQ(writer.calls.back(), "run_finished");
        // The failure is the last thing reported before the summary. The result of "b", which the
        // hook sets free at that very moment, must not appear after it.
        EXPECT_EQ(writer.calls[writer.calls.size() - 2], "finished a failed");
        EXPECT_EQ(std::count(writer.calls.begin(), writer.calls.end(), "started c"), 0);
        EXPECT_EQ(std::count(writer.calls.begin(), writer.calls.end(), "finished b ok"), 0);
    }
}

// The stop routine the run loop hands out for interrupts, and what the
// interrupted run did after its report.
std::function<void()> stop_run;
// run_interruptible sets this back to zero before each run, so a test can expect 1 after each of
// its runs.
int reports_after_interrupt = 0;

// The stop routine is called from inside a running case, so the run is interrupted at a known
// point without a real signal.
void interrupts_the_run() { stop_run(); }

bool run_interruptible(const std::vector<CaseDescriptor>& cases, RecordingWriter& writer, std::size_t workers,
                       std::function<void()> after_report = {}) {
    RunLoopConfig config;
    config.workers = workers;
    config.watch_interrupt = [](std::function<void()> stop) {
        // The run loop also calls this with an empty function when it lets go of the routine.
        // Skipping that call keeps the last real one in stop_run, ready to be called.
        if (stop) stop_run = std::move(stop);
    };
    config.after_interrupted_report = [after_report] {
        ++reports_after_interrupt;
        if (after_report) after_report();
    };
    reports_after_interrupt = 0;
    return run_cases(cases, cases.size(), {}, writer, config, std::chrono::steady_clock::now());
}

TEST(RunLoop, InterruptedRunReportsWhatArrivedAndStartsNothingMore) {
    // One worker: the case that is running when the interrupt comes is
    // dropped (its children are being ended), the rest never start.
    RecordingWriter single;
    // No case failed, so the writer's run_finished returns true. The false result shows that an
    // interrupt alone makes the run unsuccessful.
    EXPECT_FALSE(run_interruptible({make("a", passes), make("b", interrupts_the_run), make("c", passes)}, single, 1));
    EXPECT_EQ(single.calls,
              (std::vector<std::string>{"run_started 3", "started a", "finished a ok", "started b", "run_finished"}));
    EXPECT_TRUE(single.summary.interrupted);
    EXPECT_EQ(single.summary.counters.passed, 1u);
    EXPECT_EQ(reports_after_interrupt, 1);

    // Two workers: the interrupt comes while "b" still runs; "b" ends only
    // after the report, and its late result is dropped.
    gate.reset();
    RecordingWriter several;
    several.on_finished = [](const CaseDescriptor& d) {
        if (d.name == "a") stop_run();
    };
    // The gate is opened only by the callback that follows the report. This fixes the order of
    // events and lets "b" end, which would otherwise wait for ever.
    EXPECT_FALSE(run_interruptible({make("a", fails), make("b", waits_at_gate), make("c", passes)}, several, 2,
                                   [] { gate.release(); }));
    // "a" has freed its worker, yet "c" is not started, because the interrupt came within the
    // report of that same result.
    EXPECT_EQ(several.calls, (std::vector<std::string>{"run_started 3", "started a", "started b", "finished a failed",
                                                       "run_finished"}));
    EXPECT_TRUE(several.summary.interrupted);
    EXPECT_EQ(several.summary.counters.failed, 1u);
    EXPECT_EQ(reports_after_interrupt, 1);
}

TEST(RunLoop, UninterruptedRunLetsGoOfItsStopRoutine) {
    RecordingWriter writer;
    std::vector<bool> handed_out;
    RunLoopConfig config;
    config.watch_interrupt = [&](std::function<void()> stop) {
        handed_out.push_back(static_cast<bool>(stop));
        // A stop after the run (the signal came late) harms nothing.
        if (stop) stop_run = std::move(stop);
    };
    std::vector<CaseDescriptor> cases{make("a", passes)};
    EXPECT_TRUE(run_cases(cases, 1, {}, writer, config, std::chrono::steady_clock::now()));
    EXPECT_FALSE(writer.summary.interrupted);
    // The watcher is called exactly twice: first with a routine, then with an empty function to
    // say that the run no longer wants to be stopped.
    EXPECT_EQ(handed_out, (std::vector<bool>{true, false}));
    // run_cases has returned by now and only the test's copy of the routine is left, so whatever
    // the routine touches has to outlive the run.
    stop_run();
}

TEST(RunLoop, CaptureCollectsTheFailureRecordAndOutput) {
    RecordingWriter writer;
    EXPECT_FALSE(run({make("talky", prints_then_fails), make("stray", throws_runtime_error)}, writer, {}, 1));
    ASSERT_EQ(writer.captured.size(), 2u);
    const std::string& text = writer.captured[0];
    // A result of 0 from rfind with position 0 means "starts with". The printed text comes first,
    // then the failure record, set off by a blank line.
    EXPECT_EQ(text.rfind("said something\n\nthread 'talky' (", 0), 0u) << text;
    // The location is that of the raise_case_failure call in this file. Its line number is left
    // out of the comparison, so edits above it do not break the test.
    EXPECT_NE(text.find(") failed at tests/runner/run/run_loop_test.cpp:"), std::string::npos) << text;
    EXPECT_NE(text.find(":\nit broke\n"), std::string::npos) << text;
    EXPECT_NE(writer.captured[1].find("unexpected exception: stray\n"), std::string::npos) << writer.captured[1];
    // The summary must carry the same text that case_finished was given, since reports print their
    // failure blocks from the summary.
    EXPECT_EQ(writer.summary.in(SummaryList::failed)[0]->captured, text);
}

TEST(RunLoop, WithoutCaptureNothingIsCollected) {
    RunSettings settings;
    settings.capture = false;
    RecordingWriter writer;
    // With capture off the failure record goes straight to stderr, so googletest has to hold that
    // stream during the run. The matching GetCapturedStderr call ends the redirection and returns
    // the text.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(run({make("loud", fails)}, writer, settings, 1));
    const std::string console = testing::internal::GetCapturedStderr();
    // One entry with no text: the case was still reported as finished, with nothing collected for
    // it.
    EXPECT_EQ(writer.captured, std::vector<std::string>{""});
    EXPECT_NE(console.find("thread 'loud'"), std::string::npos);
}

TEST(RunLoop, ThreadLimitRunsTheCaseOnTheLoopThread) {
    RecordingWriter writer;
    RunLoopConfig config;
    config.workers = 2;
    // Returning no thread plays the part of a system that refuses to create one. The cases then
    // have to run on the thread that called run_cases.
    config.start_thread = [](std::function<void()>) -> std::optional<JoiningThread> { return std::nullopt; };
    std::vector<CaseDescriptor> cases{make("a", passes), make("b", fails)};
    EXPECT_FALSE(run_cases(cases, 2, {}, writer, config, std::chrono::steady_clock::now()));
    EXPECT_EQ(writer.summary.counters.passed, 1u);
    EXPECT_EQ(writer.summary.counters.failed, 1u);
    // The record still names the case although no thread was made for it.
    EXPECT_NE(writer.captured[1].find("thread 'b'"), std::string::npos);
    // The loop thread takes on a case's name while it runs one, so its own name must be back
    // afterwards.
    EXPECT_EQ(current_thread_name(), "main");
}

TEST(RunLoop, EnforcedTimeLimitTurnsASlowPassIntoTimeLimitExceeded) {
    RunSettings settings;
    settings.time_options = TimeOptions{};
    settings.time_options->enforce = true;
    // With both limits at zero any measured duration reaches them, so the outcome does not depend
    // on how fast the machine is. The case from make is measured against the integration limits.
    settings.time_options->integration = {0ms, 0ms};
    RecordingWriter writer;
    EXPECT_FALSE(run({make("a", passes)}, writer, settings, 1));
    // Index 2 follows "run_started" and "started a". The word "timed" is there because setting
    // time options makes the loop measure durations.
    EXPECT_EQ(writer.calls[2], "finished a time_limit_exceeded timed");
    EXPECT_EQ(writer.summary.in(SummaryList::timed_out).size(), 1u);
}

TEST(RunLoop, ListingCountsListedAndIgnoredCases) {
    RecordingWriter writer;
    std::vector<CaseDescriptor> cases{make("a", passes, true), make("b", passes)};
    // Listing reports an ignored case like any other and runs no body. It counts among the two
    // tests and once more in the ignored total, hence "2 0 1" with no benchmarks.
    list_cases(cases, writer);
    EXPECT_EQ(writer.calls, (std::vector<std::string>{"listing_started", "listed a test", "listed b test",
                                                      "listing_finished 2 0 1"}));
}

}  // namespace
}  // namespace nk
