/*
 * Feeds a TerseReport the callbacks of a run and compares the text, in which a passed case is a
 * dot and an ignored one an "i". The marks share one line, so the tests concentrate on what ends
 * it: the 87th mark, a failure or the summary. As in a run, results come between run_started and
 * run_finished, though one test calls run_finished alone to look at just the summary. Listing and
 * write errors are checked at the end.
 */
#include "runner/report/terse_report.h"

#include <gtest/gtest.h>

#include "tests/support/approved.h"

#include "tests/runner/terminal/terminal_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace {

using namespace std::chrono_literals;
using nk::CaseDescriptor;
using nk::CaseOutcome;
using nk::CaseResult;
using nk::Palette;
using nk::test::visible_palette;
using nk::RunCounters;
using nk::RunSummary;
using nk::Seconds;
using nk::TerseReport;


const CaseDescriptor pass{.name = "native_pass"};
const CaseDescriptor broken{.name = "native_broken"};
const CaseDescriptor slow{.name = "native_slow"};
const CaseDescriptor skipped{.name = "native_skipped", .ignore = true, .ignore_message = "flaky"};

const CaseResult ok{CaseOutcome::ok};
const CaseResult failed{CaseOutcome::failed};
const CaseResult ignored{CaseOutcome::ignored};

// The total is passed separately and is not checked against the other three counts. It must not
// exceed 22, because the filtered-out count is an unsigned subtraction.
RunCounters counters(std::size_t total, std::size_t passed, std::size_t failed_count, std::size_t ignored_count) {
    RunCounters c;
    c.test_count = total;
    c.passed = passed;
    c.failed = failed_count;
    c.ignored = ignored_count;
    c.filtered_out = 22 - total;
    return c;
}

TEST(TerseReport, FailureAfterThreePassesEndsTheLineOfMarks) {
    nk::StringStream out;
    TerseReport report(out, visible_palette(), true, false);
    // 22 cases are announced but only six results follow: three passes, a failure, a pass and a
    // case over its time limit. The summary's counters(6, 4, 2, 0) match that, with the time limit
    // counted as a failure.
    report.run_started({22, std::nullopt});
    for (int i = 0; i < 3; ++i) {
        report.case_started(pass);
        // The counters argument is left empty here and below, yet the progress notes expected in
        // the later tests are right, so the report keeps its own count of finished cases.
        report.case_finished({pass, ok, Seconds(2.0)}, {});
    }
    const std::string record = "\nthread 'native_broken' failed\nboom\n";
    report.case_finished({broken, failed, std::nullopt, record}, {});
    report.case_finished({pass, ok}, {});
    report.case_running_long(slow, 60s);
    report.case_finished({slow, {CaseOutcome::time_limit_exceeded}}, {});

    RunSummary summary{counters(6, 4, 2, 0),
                       {{broken, failed, std::nullopt, record}, {slow, {CaseOutcome::time_limit_exceeded}}},
                       Seconds(2.5)};
    EXPECT_FALSE(report.run_finished(summary));
    nk::test::expect_approved("terse_failure_after_passes.txt", out.text());
}

// 87 marks fill a line; the progress note counts ignored cases too and the
// failure line starts a fresh one.
TEST(TerseReport, HundredResultsWrapAtColumn87) {
    nk::StringStream out;
    TerseReport report(out, Palette{}, false, false);
    report.run_started({100, 5});
    // The first 98 results fill one line of 87 and leave 11 marks on the next. Index 40 is the
    // ignored case, which puts the "i" after 40 dots and before 46 more.
    for (int i = 0; i < 98; ++i) report.case_finished({pass, i == 40 ? ignored : ok}, {});
    // The failure closes the unfinished line with the note 98/100, which does not yet include the
    // failed case. Its own line carries the name in full, and the pass after it opens a new line
    // with a single dot.
    report.case_finished({broken, failed}, {});
    report.case_finished({pass, ok}, {});

    const std::string first_line = std::string(40, '.') + "i" + std::string(46, '.');
    EXPECT_EQ(out.text(), "\nrunning 100 tests (shuffle seed: 5)\n" + first_line + " 87/100\n" +
                              std::string(11, '.') + " 98/100\n" + "native_broken --- FAILED\n" + ".");
}

TEST(TerseReport, EveryFullLineGetsItsNote) {
    nk::StringStream out;
    TerseReport report(out, Palette{}, false, false);
    // 174 is exactly twice 87. The second note must come with the last mark, since no further
    // result arrives that could trigger it.
    report.run_started({174, std::nullopt});
    for (int i = 0; i < 174; ++i) report.case_finished({pass, ok}, {});
    const std::string line(87, '.');
    EXPECT_EQ(out.text(), "\nrunning 174 tests\n" + line + " 87/174\n" + line + " 174/174\n");
}

// Only cases failed for time: the failures section is still written, empty.
TEST(TerseReport, FailuresSectionIsWrittenEvenWhenEmpty) {
    nk::StringStream out;
    TerseReport report(out, Palette{}, false, false);
    // The counters hold one failure, so run_finished returns false, but a case over its time limit
    // goes neither into the blocks nor into the names. That leaves the two bare headings.
    RunSummary summary{counters(1, 0, 1, 0), {{slow, {CaseOutcome::time_limit_exceeded}}}, Seconds(1.0)};
    EXPECT_FALSE(report.run_finished(summary));
    EXPECT_EQ(out.text(),
              "\nfailures:\n"
              "\nfailures:\n"
              "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 21 filtered out;"
              " finished in 1.00s\n\n");
}

TEST(TerseReport, ShowOutputAndTheLoneIgnoredCase) {
    struct Case {
        const char* name;
        std::size_t total;
        const CaseDescriptor* ignored_case;
        std::string tail;
    };
    const CaseDescriptor no_message{.name = "native_quiet", .ignore = true};
    // The extra line after the summary needs three things together: a run of exactly one case,
    // that case ignored, and a message on its descriptor. The second and third rows each take one
    // of them away.
    const Case cases[] = {
        {"one ignored with message", 1, &skipped, "test: native_skipped, ignore_message: flaky\n\n"},
        {"one ignored without message", 1, &no_message, ""},
        {"not the only case", 2, &skipped, ""},
    };
    for (const Case& c : cases) {
        nk::StringStream out;
        TerseReport report(out, Palette{}, false, true);
        report.run_started({c.total, std::nullopt});
        report.case_finished({*c.ignored_case, ignored}, {});
        // A total of two means that a passing case follows the ignored one, which turns the marks
        // from "i" into "i." and puts one name under the successes.
        const bool has_pass = c.total == 2;
        if (has_pass) report.case_finished({pass, ok}, {});
        RunSummary summary{counters(c.total, has_pass ? 1 : 0, 0, 1), {{*c.ignored_case, ignored}}, Seconds(0.016)};
        if (has_pass) summary.finished.push_back({pass, ok});
        EXPECT_TRUE(report.run_finished(summary));
        const std::string n = std::to_string(c.total);
        // The line of marks is not full, so it has no progress note; the newline in front of
        // "successes:" is what ends it. Both headings are written even if no case passed. The
        // duration 0.016 rounds to 0.02.
        EXPECT_EQ(out.text(), "\nrunning " + n + (c.total == 1 ? " test\n" : " tests\n") +
                                  (has_pass ? "i." : "i") +
                                  "\nsuccesses:\n\nsuccesses:\n" + (has_pass ? "    native_pass\n" : "") +
                                  "\ntest result: ok. " + (has_pass ? "1" : "0") +
                                  " passed; 0 failed; 1 ignored; 0 measured; " + std::to_string(22 - c.total) +
                                  " filtered out; finished in 0.02s\n\n" + c.tail)
            << c.name;
    }
}

TEST(TerseReport, ListingIsOnlyTheNameLines) {
    nk::StringStream out;
    TerseReport report(out, visible_palette(), false, false);
    report.listing_started();
    report.case_listed(broken, "test");
    report.case_listed(pass, "test");
    // The totals are passed in but nothing is written for them, unlike in the pretty report.
    report.listing_finished({2, 0, 0});
    EXPECT_EQ(out.text(), "native_broken: test\nnative_pass: test\n");
}

TEST(TerseReport, WriteErrorsReachTheCaller) {
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    nk::FdStream full(fd);
    TerseReport report(full, Palette{}, false, false);
    // Even a single mark is written through at once, so the error comes from the call that reports
    // the result.
    EXPECT_THROW(report.case_finished({pass, ok}, {}), nk::IoError);
    ::close(fd);
}

}  // namespace
