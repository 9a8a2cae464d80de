/*
 * Checks the XML document JunitReport builds for a run. Most tests go through run(), which feeds
 * the events of each case, makes sure that only the declaration is out before the end, and returns
 * the text completed by run_finished. The results are compared with fixed strings or an approved
 * file. xmllint and Python's ElementTree then confirm that real XML readers accept the document
 * and get names, reasons and captured text back.
 */
#include "runner/report/junit_report.h"

#include <gtest/gtest.h>

#include "tests/support/approved.h"

#include <optional>
#include <string>
#include <vector>

#include "runner/text/escape.h"
#include "runner/text/utf8.h"
#include "tests/support/report_reader.h"

namespace nk {
namespace {

// No newline follows it: the root element begins right behind the declaration.
constexpr std::string_view declaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

// The kind ends up as the classname attribute, so cases made without one appear as "integration".
CaseDescriptor descriptor(std::string_view name, CaseKind kind = CaseKind::integration) {
    CaseDescriptor d;
    d.name = name;
    d.kind = kind;
    d.source_path = "native_kiv";
    return d;
}

using Finished = FinishedCase;

// Feeds a whole run to a writer and returns the document.
std::string run(bool show_output, const std::vector<Finished>& cases, RunCounters counters) {
    StringStream out;
    JunitReport report(out, show_output);
    report.run_started({counters.test_count, std::nullopt});
    // Every case is also reported as running long, which must leave no trace in the document. The
    // counters passed here are already the final ones, not a growing count.
    for (const Finished& f : cases) {
        report.case_started(f.descriptor);
        report.case_running_long(f.descriptor, std::chrono::seconds(60));
        report.case_finished(f, counters);
    }
    EXPECT_EQ(out.text(), declaration) << "nothing but the declaration before the run ends";
    RunSummary summary;
    summary.counters = counters;
    // The summary carries the same cases as the events above; the two have to agree for the
    // document to make sense.
    summary.finished = cases;
    // The verdict follows the failed count alone here, as no run fed through this helper is
    // interrupted.
    EXPECT_EQ(report.run_finished(summary), counters.failed == 0);
    return out.text();
}

TEST(JunitReport, RunWithEveryResultKind) {
    // Four of the six count as failed: the plain failure, the one with a message, the exceeded
    // time limit and the failure without any output. With one passed and one ignored that makes 6;
    // the 16 filtered out are not part of it.
    const std::string document =
        run(false,
            {
                {descriptor("native_ok"), {CaseOutcome::ok, ""}, Seconds(0.012345), "ignored text"},
                {descriptor("native_fail"), {CaseOutcome::failed, ""}, Seconds(1.5),
                 "\nthread 'native_fail' panicked at native_kiv:3:5:\nboom\n"},
                {descriptor("native_why"), {CaseOutcome::failed_with_message, "a \"b\" <c>\nd"}, std::nullopt,
                 "note: a"},
                {descriptor("native_slow"), {CaseOutcome::time_limit_exceeded, ""}, Seconds(2), "slow text"},
                {descriptor("native_skip"), {CaseOutcome::ignored, ""}, std::nullopt, ""},
                {descriptor("native_quiet_fail"), {CaseOutcome::failed, ""}, std::nullopt, ""},
            },
            {6, 1, 4, 1, 0, 16});
    test::expect_approved("junit_every_result_kind.xml", document);
    EXPECT_EQ(test::run_reader("xmllint --noout {} 2>&1", document).status, 0);
}

TEST(JunitReport, EmptyRun) {
    // The 22 filtered-out cases appear nowhere: tests stays 0. The suite element and its empty
    // output elements are still written, so a reader finds a complete document.
    EXPECT_EQ(run(true, {}, {0, 0, 0, 0, 0, 22}),
              std::string(declaration) +
                  R"(<testsuites><testsuite name="test" package="test" id="0" errors="0" failures="0" tests="0" skipped="0" >)"
                  R"(<system-out/><system-err/></testsuite></testsuites>)"
                  "\n");
}

TEST(JunitReport, InterruptedRunCountsTheCasesItReports) {
    // 22 selected, two reported before the interrupt: one passed, one ignored.
    StringStream out;
    JunitReport report(out, false);
    report.run_started({22, std::nullopt});
    // The selected count stays at 22 throughout; passed and ignored are raised by hand before each
    // case_finished, as a run would do.
    RunCounters counters{22, 0, 0, 0, 0, 0};
    report.case_started(descriptor("native_a"));
    report.case_started(descriptor("native_b"));
    // Started but never finished, so it is neither counted nor given an element.
    report.case_started(descriptor("native_c"));
    counters.passed = 1;
    const FinishedCase a{descriptor("native_a"), {CaseOutcome::ok, ""}};
    report.case_finished(a, counters);
    counters.ignored = 1;
    const FinishedCase b{descriptor("native_b"), {CaseOutcome::ignored, ""}};
    report.case_finished(b, counters);
    RunSummary summary;
    summary.counters = counters;
    summary.finished = {a, b};
    summary.interrupted = true;
    report.run_finished(summary);
    // tests is 2, one passed plus one ignored, not the 22 selected. The ignored case shows only in
    // skipped="1" and has no testcase element of its own.
    EXPECT_EQ(out.text(),
              std::string(declaration) +
                  R"(<testsuites><testsuite name="test" package="test" id="0" errors="0" failures="0" tests="2" skipped="1" >)"
                  R"(<testcase classname="integration" name="native_a" time="0"/>)"
                  R"(<system-out/><system-err/></testsuite></testsuites>)"
                  "\n");
}

TEST(JunitReport, PassingCaseShowsOutputOnlyWhenAskedAndNotEmpty) {
    struct Case {
        bool show_output;
        std::string captured;
        std::string element;
    };
    const Case cases[] = {
        {false, "text", R"(<testcase classname="integration" name="native_a" time="0"/>)"},
        {true, "", R"(<testcase classname="integration" name="native_a" time="0"/>)"},
        {true, "text",
         R"(<testcase classname="integration" name="native_a" time="0"><system-out><![CDATA[text]]></system-out></testcase>)"},
    };
    for (const Case& c : cases) {
        const std::string document =
            run(c.show_output, {{descriptor("native_a"), {CaseOutcome::ok, ""}, std::nullopt, c.captured}},
                {1, 1, 0, 0, 0, 0});
        // The suite's own empty system-out follows the last testcase directly. Including it in the
        // search fixes where the element ends, so nothing extra can slip in behind it.
        EXPECT_NE(document.find(c.element + "<system-out/>"), std::string::npos) << document;
    }
}

TEST(JunitReport, ClassNameFollowsKind) {
    struct Case {
        CaseDescriptor descriptor;
        std::string attributes;
    };
    // A documentation name is split at the first " - ": "a - b - c" gives class "a" and name "b -
    // c", and the blank at the end of the parse row is trimmed. Without a separator the whole name
    // stays and the class is "unknown". The x delimiter is needed because that row's text itself
    // contains a parenthesis followed by a quote.
    const Case cases[] = {
        {descriptor("native_setup"), R"(classname="integration" name="native_setup")"},
        {descriptor("helper_case", CaseKind::unclassified), R"(classname="unknown" name="helper_case")"},
        {descriptor("src/lib.rs - parse (line 12) ", CaseKind::documentation),
         R"x(classname="src/lib.rs" name="parse (line 12)")x"},
        {descriptor("a - b - c", CaseKind::documentation), R"(classname="a" name="b - c")"},
        {descriptor("no separator", CaseKind::documentation), R"(classname="unknown" name="no separator")"},
        {descriptor("parse_number", CaseKind::unit), R"(classname="unit" name="parse_number")"},
    };
    for (const Case& c : cases) {
        const std::string document =
            run(false, {{c.descriptor, {CaseOutcome::ok, ""}, std::nullopt, ""}}, {1, 1, 0, 0, 0, 0});
        EXPECT_NE(document.find("<testcase " + c.attributes + " time=\"0\"/>"), std::string::npos) << document;
    }
}

// Captured text, names and reasons holding anything at all still give a
// document an XML reader accepts, on one line, and the reader gets the text
// back (characters XML cannot hold in their visible form).
TEST(JunitReport, DocumentWithHostileTextParses) {
    // Holds what would break a simple writer: "]]>" ends a CDATA section early, bytes 01 and 1b
    // and U+FFFE (ef bf be) are not allowed in XML 1.0 at all, and \xff is not UTF-8.
    const std::string captured =
        "quote \" backslash \\ tab \t byte1 \x01 esc \x1b[31mred\x1b[0m del \x7f caf\xc3\xa9 ]]> <?xml?> "
        "nonchar \xef\xbf\xbe bad \xff\n<![CDATA[ x ]]>\nend";
    const std::string name = "odd <name> & \"quotes\" 'apos'\x1b";
    // The reason becomes an attribute, where XML readers turn a literal newline or tab into a
    // space. Both come back unchanged only if they are written as character references.
    const std::string reason = "line one\nline\ttwo\x01 ]]> <?";
    const std::string document =
        run(true,
            {
                {descriptor(name), {CaseOutcome::ok, ""}, Seconds(0.25), captured},
                {descriptor(name), {CaseOutcome::failed_with_message, reason}, std::nullopt, captured},
            },
            {2, 1, 1, 0, 0, 0});
    // The first newline found is the last byte, so the newlines in the captured text are not there
    // literally.
    EXPECT_EQ(document.find('\n'), document.size() - 1);
    EXPECT_NE(document.find(R"(\u{1b}[31mred\u{1b}[0m)"), std::string::npos);

    const auto lint = test::run_reader("xmllint --noout {} 2>&1", document);
    EXPECT_EQ(lint.status, 0) << lint.output;

    // "|" parts the fields and "#" ends a case. The test against None matters, since an
    // ElementTree element without children counts as false even when it was found.
    const auto read = test::run_reader(
        "python3 -c 'import sys, xml.etree.ElementTree as E\n"
        "for case in E.parse(sys.argv[1]).getroot().iter(\"testcase\"):\n"
        "    failure = case.find(\"failure\")\n"
        "    fields = [case.get(\"name\"), case.find(\"system-out\").text,\n"
        "              failure.get(\"message\") if failure is not None else \"-\"]\n"
        "    sys.stdout.buffer.write(\"|\".join(fields).encode() + b\"#\")\n"
        "' {}",
        document);
    ASSERT_EQ(read.status, 0) << read.output;
    const std::string shown_name = escape_xml_forbidden(name);
    // Decoding comes first, so that the escaping works on valid UTF-8. The name and the reason
    // need no decoding, as they hold no broken bytes.
    const std::string shown_text = escape_xml_forbidden(lossy_utf8(captured));
    EXPECT_EQ(read.output, shown_name + "|" + shown_text + "|-#" + shown_name + "|" + shown_text + "|" +
                               escape_xml_forbidden(reason) + "#");
}

}  // namespace
}  // namespace nk
