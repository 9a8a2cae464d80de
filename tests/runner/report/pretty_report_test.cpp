/*
 * Drives a PrettyReport by hand, callback by callback, and compares the whole text it wrote with
 * literals or with an approved file. The tests share constant descriptors and results, while
 * stream and report are built fresh, so a literal covers the output from its first byte. Some
 * tests call only run_finished or case_finished, which shows that those calls write their part
 * without an earlier run_started. Where visible_palette is used, colours show up as readable marks
 * such as <2>ok</>, so a lost or misplaced colour breaks the comparison.
 */
#include "runner/report/pretty_report.h"

#include <gtest/gtest.h>

#include "tests/support/approved.h"

#include "tests/runner/terminal/terminal_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace {

using namespace std::chrono_literals;
using nk::CaseDescriptor;
using nk::CaseKind;
using nk::CaseOutcome;
using nk::CaseResult;
using nk::FinishedCase;
using nk::Palette;
using nk::test::visible_palette;
using nk::PrettyReport;
using nk::RunCounters;
using nk::RunSummary;
using nk::Seconds;


const CaseDescriptor alpha{.name = "native_alpha"};
const CaseDescriptor beta{.name = "native_beta"};
const CaseDescriptor gamma_{.name = "native_gamma"};
const CaseDescriptor skipped{.name = "native_skipped", .ignore = true, .ignore_message = "needs a network"};
const CaseDescriptor slow{.name = "native_slow"};

const CaseResult ok{CaseOutcome::ok};
const CaseResult failed{CaseOutcome::failed};

// The counts are made to add up to a fixed selection of 22 cases, so counters(1, 0, 0) gives 21
// filtered out. The subtraction is unsigned: the three arguments together must not exceed 22, or
// filtered_out wraps to a huge number.
RunCounters counters(std::size_t passed, std::size_t failed_count, std::size_t ignored) {
    RunCounters c;
    c.test_count = passed + failed_count + ignored;
    c.passed = passed;
    c.failed = failed_count;
    c.ignored = ignored;
    c.filtered_out = 22 - c.test_count;
    return c;
}

TEST(PrettyReport, OneWorkerWritesTheNameBeforeTheCaseRuns) {
    nk::StringStream out;
    PrettyReport report(out, Palette{}, false, std::nullopt, false);
    report.run_started({1, std::nullopt});
    // With the third constructor argument false, the head of the line is written here and left
    // open without a newline. case_finished then adds only the result word and the newline, so the
    // name must not come out a second time.
    report.case_started(alpha);
    EXPECT_EQ(out.text(), "\nrunning 1 test\ntest native_alpha ... ");
    report.case_finished({alpha, ok}, counters(1, 0, 0));
    // The duration has two decimals in the summary line, rounded and not cut: 4.166 becomes 4.17.
    RunSummary summary{counters(1, 0, 0), {{alpha, ok}}, Seconds(4.166)};
    EXPECT_TRUE(report.run_finished(summary));
    EXPECT_EQ(out.text(),
              "\nrunning 1 test\n"
              "test native_alpha ... ok\n"
              "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 21 filtered out;"
              " finished in 4.17s\n\n");
}

TEST(PrettyReport, EmptySelection) {
    nk::StringStream out;
    PrettyReport report(out, visible_palette(), true, std::nullopt, false);
    report.run_started({0, std::nullopt});
    // Zero takes the plural "tests", an empty run counts as a success, and 0.004 seconds rounds
    // down to 0.00. No successes or failures section is written.
    EXPECT_TRUE(report.run_finished(RunSummary{counters(0, 0, 0), {}, Seconds(0.004)}));
    EXPECT_EQ(out.text(),
              "\nrunning 0 tests\n"
              "\ntest result: <2>ok</>. 0 passed; 0 failed; 0 ignored; 0 measured; 22 filtered out;"
              " finished in 0.00s\n\n");
}

// Several workers: lines in completion order, every result word, the two
// failure sections with blocks in completion order and sorted names.
TEST(PrettyReport, MultiWorkerRunWithFailures) {
    nk::StringStream out;
    PrettyReport report(out, visible_palette(), true, std::nullopt, false);
    report.run_started({5, 77});
    report.case_started(beta);
    report.case_started(alpha);
    // With the third argument true, the two case_started calls leave no trace: a line is written
    // whole when its result arrives, so lines of cases that run at the same time cannot mix. The
    // seed is shown only because run_started was given one.
    EXPECT_EQ(out.text(), "\nrunning 5 tests (shuffle seed: 77)\n");

    // The two records differ on purpose in their edges: this one holds a byte that is not valid
    // UTF-8 and ends with a newline, while alpha's ends without one.
    const std::string beta_record = "\nthread 'native_beta' failed at cases/x.cpp:3:5:\nboom \xff!\n";
    const std::string alpha_record = "\nthread 'native_alpha' failed\nnote: reason";
    // beta comes before alpha here, so completion order and sorted order differ and the approved
    // text can tell them apart.
    const FinishedCase results[] = {
        {beta, failed, std::nullopt, beta_record},
        {alpha, {CaseOutcome::failed_with_message, "reason"}, std::nullopt, alpha_record},
        {gamma_, ok},
        {skipped, {CaseOutcome::ignored}},
        {slow, {CaseOutcome::time_limit_exceeded}},
    };
    report.case_finished(results[0], counters(0, 1, 0));
    // The notice for slow falls between two results, well before slow's own result arrives as the
    // last of the five.
    report.case_running_long(slow, 60s);
    report.case_finished(results[1], counters(0, 2, 0));
    report.case_finished(results[2], counters(1, 2, 0));
    report.case_finished(results[3], counters(1, 2, 1));
    // A case over its time limit counts as failed, which brings the failed count to three: beta,
    // alpha and slow.
    report.case_finished(results[4], counters(1, 3, 1));

    RunSummary summary{counters(1, 3, 1), {std::begin(results), std::end(results)}, Seconds(61.006)};
    EXPECT_FALSE(report.run_finished(summary));
    nk::test::expect_approved("pretty_multi_worker_run.txt", out.text());
    // Each finished case has exactly one result line.
    for (const FinishedCase& f : results) {
        // The trailing " ... <" takes in the start of the colour mark after the dots. That keeps
        // the running-long notice for native_slow, which begins with the same "test native_slow",
        // from being counted as a result line.
        const std::string head = "\ntest " + std::string(f.descriptor.name) + " ... <";
        const std::size_t first = out.text().find(head);
        EXPECT_NE(first, std::string::npos) << head;
        // The search resumes one character after the first hit, so a second result line would be
        // found. If there was no first hit, npos + 1 wraps to 0 and the search simply starts over
        // and again finds nothing.
        EXPECT_EQ(out.text().find(head, first + 1), std::string::npos) << head;
    }
}

TEST(PrettyReport, ShowOutputListsSuccessesEvenWithoutCapturedText) {
    nk::StringStream out;
    PrettyReport report(out, Palette{}, false, std::nullopt, true);
    // beta finishes before alpha but the names come out sorted, and the ignored case is not among
    // the successes. The first "successes:" heading belongs to the captured blocks and is written
    // even when there are none; the second heads the names.
    RunSummary summary{counters(2, 0, 1), {{beta, ok}, {alpha, ok}, {skipped, {CaseOutcome::ignored}}}, Seconds(1)};
    EXPECT_TRUE(report.run_finished(summary));
    EXPECT_EQ(out.text(),
              "\nsuccesses:\n"
              "\nsuccesses:\n"
              "    native_alpha\n"
              "    native_beta\n"
              "\ntest result: ok. 2 passed; 0 failed; 1 ignored; 0 measured; 19 filtered out;"
              " finished in 1.00s\n\n");

    nk::StringStream with_text;
    PrettyReport second(with_text, Palette{}, false, std::nullopt, true);
    // Index 1 is alpha, the second to finish. Only a case with captured text gets a "---- name
    // stdout ----" block, so beta still appears in the name list alone.
    summary.finished[1].captured = "said hello\n";
    second.run_finished(summary);
    EXPECT_EQ(with_text.text(),
              "\nsuccesses:\n"
              "\n---- native_alpha stdout ----\nsaid hello\n\n"
              "\nsuccesses:\n"
              "    native_alpha\n"
              "    native_beta\n"
              "\ntest result: ok. 2 passed; 0 failed; 1 ignored; 0 measured; 19 filtered out;"
              " finished in 1.00s\n\n");
}

TEST(PrettyReport, RunningLongNoticeSaysTheRunLoopsThreshold) {
    // Two thresholds are tried so that a fixed "60" in the text would fail the second round. The
    // notice carries no colour marks although the palette is visible.
    for (const auto& [after, line] : {std::pair{60s, "test native_slow has been running for over 60 seconds\n"},
                                      std::pair{90s, "test native_slow has been running for over 90 seconds\n"}}) {
        nk::StringStream out;
        PrettyReport(out, visible_palette(), true, std::nullopt, false).case_running_long(slow, after);
        EXPECT_EQ(out.text(), line);
    }
}

TEST(PrettyReport, DurationsHaveThreeDecimalsAndTheThresholdColourOfTheirKind) {
    const nk::TimeOptions times;  // integration 500/1000 ms, unit 50/100 ms
    const CaseDescriptor unit{.name = "u", .kind = CaseKind::unit};
    const CaseDescriptor integration{.name = "i", .kind = CaseKind::integration};
    struct Case {
        const CaseDescriptor* descriptor;
        Seconds duration;
        const char* line;
    };
    // The colour is chosen from the exact duration and the text is rounded afterwards. 0.4996
    // prints as 0.500s yet stays plain because it is below 0.5, and 0.9999 prints as 1.000s yet
    // keeps colour 3. A duration equal to a threshold already counts as reaching it. The unit case
    // gets colour 3 at 0.05, where an integration case would still be plain.
    const Case cases[] = {
        {&integration, Seconds(0.0004), "test i ... <2>ok</> <0.000s>\n"},
        {&integration, Seconds(0.4996), "test i ... <2>ok</> <0.500s>\n"},
        {&integration, Seconds(0.5), "test i ... <2>ok</><3> <0.500s></>\n"},
        {&integration, Seconds(0.9999), "test i ... <2>ok</><3> <1.000s></>\n"},
        {&integration, Seconds(1.0), "test i ... <2>ok</><1> <1.000s></>\n"},
        {&unit, Seconds(0.05), "test u ... <2>ok</><3> <0.050s></>\n"},
        {&unit, Seconds(0.1234), "test u ... <2>ok</><1> <0.123s></>\n"},
    };
    for (const Case& c : cases) {
        nk::StringStream out;
        // Passing time options is what makes the duration appear after the result word; the tests
        // that pass nullopt have none there.
        PrettyReport report(out, visible_palette(), true, times, false);
        report.case_finished({*c.descriptor, ok, c.duration}, counters(1, 0, 0));
        EXPECT_EQ(out.text(), c.line) << c.duration.count();
    }
}

TEST(PrettyReport, Listing) {
    struct Case {
        std::size_t tests, benchmarks;
        const char* end;
    };
    // The totals line is set off by a blank line only when something is listed, so the empty
    // listing starts directly with "0 tests". Tests and benchmarks pick singular or plural
    // separately.
    const Case cases[] = {
        {2, 0, "\n2 tests, 0 benchmarks\n"},
        {1, 1, "\n1 test, 1 benchmark\n"},
        {0, 0, "0 tests, 0 benchmarks\n"},
    };
    for (const Case& c : cases) {
        nk::StringStream out;
        PrettyReport report(out, visible_palette(), false, std::nullopt, false);
        report.listing_started();
        // Only as many cases as there are tests are listed. In the second row the one benchmark
        // therefore appears just in the totals, which come from listing_finished and are not
        // counted from the lines written.
        for (std::size_t i = 0; i < c.tests; ++i) report.case_listed(i == 0 ? alpha : beta, "test");
        report.listing_finished({c.tests, c.benchmarks, 0});
        std::string expected = c.tests == 0 ? "" : c.tests == 1 ? "native_alpha: test\n"
                                                                : "native_alpha: test\nnative_beta: test\n";
        EXPECT_EQ(out.text(), expected + c.end);
    }
}

TEST(PrettyReport, WriteErrorsReachTheCaller) {
    // On Linux /dev/full opens normally but fails each write with "no space left", which gives a
    // real write error without filling a disk.
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    nk::FdStream full(fd);
    PrettyReport report(full, Palette{}, false, std::nullopt, false);
    // The error must come out of the very call that writes, not at some later flush. The second
    // expectation shows that a report whose stream has failed once goes on reporting errors.
    EXPECT_THROW(report.run_started({22, std::nullopt}), nk::IoError);
    EXPECT_THROW(report.case_started(alpha), nk::IoError);
    ::close(fd);
}

}  // namespace
