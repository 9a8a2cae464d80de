/*
 * Checks the text JsonReport puts on its stream, and the decimal text shortest_decimal gives for a
 * double. The report tests feed events in the order of a listing or a run, or a single finished
 * case, and then look at what the StringStream holds. Fixed strings and an approved file pin the
 * layout, while a Python JSON reader shows that the lines parse and that captured text comes back.
 * The number tests use a table first and then 20000 pseudo-random doubles, with strtod and
 * std::to_chars as references.
 */
#include "runner/report/json_report.h"

#include <gtest/gtest.h>

#include "tests/support/approved.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "runner/text/shortest_double.h"
#include "runner/text/utf8.h"
#include "tests/support/report_reader.h"

namespace nk {
namespace {

// The end column is the start column plus the length of the name in bytes: "native_setup" has 12,
// so it runs from 4 to 16. The expected lines below depend on this.
CaseDescriptor descriptor(std::string_view name, unsigned line) {
    CaseDescriptor d;
    d.name = name;
    d.source_path = "native_kiv";
    d.start_line = line;
    d.start_col = 4;
    d.end_line = line;
    d.end_col = 4 + static_cast<unsigned>(name.size());
    return d;
}

// Default counters do for the case events; the totals a test expects in the closing suite line are
// set in its RunSummary.
RunCounters counters() { return {}; }

// ---- Durations -------------------------------------------------------------

struct DecimalCase {
    double value;
    const char* expected;
};

TEST(ShortestDecimal, WritesPlainShortestDigits) {
    // The rows cover both ends where an exponent would be tempting (1.5e-7 and 1e23), whole
    // numbers that must carry no point, and a value that needs all 17 significant digits to be
    // told from 0.3.
    const DecimalCase cases[] = {
        {0.0, "0"},           {1.0, "1"},         {1.5, "1.5"},
        {0.012345, "0.012345"}, {0.1, "0.1"},     {10.0, "10"},
        {1200.25, "1200.25"}, {1.5e-7, "0.00000015"}, {1e23, "100000000000000000000000"},
        {123456789.125, "123456789.125"},          {0.30000000000000004, "0.30000000000000004"},
    };
    for (const auto& c : cases) EXPECT_EQ(shortest_decimal(c.value), c.expected) << c.value;
}

TEST(ShortestDecimal, ReadsBackToTheSameDoubleWithoutExponentOrTrailingZeros) {
    // The fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937_64 random(12345);
    for (int i = 0; i < 20000; ++i) {
        double value;
        // Random bits cover the whole range of double, subnormals and both signs included.
        // Infinities and NaNs are drawn again, since they have no decimal digits to compare.
        do {
            const std::uint64_t bits = random();
            std::memcpy(&value, &bits, sizeof value);
        } while (!std::isfinite(value));
        // Raw bits seldom land near everyday durations, so every second value is rebuilt from its
        // fraction, scaled by 2^-20 to 2^19 and thus below 524288. The cast to int comes before
        // the subtraction, which would wrap round in unsigned arithmetic. A value without a
        // fraction becomes 0 here.
        if (i % 2 == 0) value = std::ldexp(std::abs(std::fmod(value, 1.0)), static_cast<int>(random() % 40) - 20);
        const std::string text = shortest_decimal(value);
        SCOPED_TRACE(text);
        ASSERT_EQ(text.find_first_of("eE"), std::string::npos);
        // Zeros at the end are padding only behind a point; in "10" the last zero is part of the
        // number.
        if (text.find('.') != std::string::npos) {
            ASSERT_NE(text.back(), '0');
        }
        // strtod (in the "C" locale of a test), as libc++ 16 has no
        // std::from_chars for double. (Its ERANGE for a subnormal value is
        // no error here: the value read back is checked.)
        char* end = nullptr;
        const double back = std::strtod(text.c_str(), &end);
        // strtod stops at the first character it cannot use, so the end pointer shows that the
        // whole text was one number.
        ASSERT_EQ(end, text.c_str() + text.size());
        ASSERT_EQ(back, value);
        // Shortest: the digits carried are exactly those of the shortest
        // scientific form.
        char sci[64];
        // Without a precision argument, to_chars gives the fewest digits that read back to the
        // same value. It writes no terminating null, so the loop below is bounded by the returned
        // pointer.
        const auto sci_end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
        std::string sci_digits, digits;
        // Stops at the 'e' to keep the exponent's digits out. The sign and the point are dropped
        // on both sides, so negative values compare the same way.
        for (const char* p = sci; p != sci_end && *p != 'e'; ++p)
            if (std::isdigit(static_cast<unsigned char>(*p))) sci_digits.push_back(*p);
        for (char ch : text)
            if (std::isdigit(static_cast<unsigned char>(ch))) digits.push_back(ch);
        const auto first = digits.find_first_not_of('0');
        // Leading zeros only place the point: 0.012345 gives "0012345", cut to "12345", which
        // matches 1.2345e-02. Zero has no other digit and stays "0". Trailing zeros then go only
        // while the text is longer than the scientific digits, so 1e23 shrinks to "1" and no
        // significant digit is lost.
        digits = first == std::string::npos ? "0" : digits.substr(first);
        while (digits.size() > sci_digits.size() && digits.back() == '0') digits.pop_back();
        ASSERT_EQ(digits, sci_digits);
    }
}

// ---- Whole reports -----------------------------------------------------------

TEST(JsonReport, Listing) {
    StringStream out;
    JsonReport report(out, false);
    CaseDescriptor ignored = descriptor("native_old", 12);
    ignored.ignore = true;
    ignored.ignore_message = "needs \"net\"";
    report.listing_started();
    report.case_listed(descriptor("native_setup", 78), "test");
    report.case_listed(ignored, "test");
    // Tests, benchmarks and ignored, in that order; the line also carries a "total", which is not
    // passed in.
    report.listing_finished({2, 0, 1});
    EXPECT_EQ(out.text(),
              R"({ "type": "suite", "event": "discovery" }
{ "type": "test", "event": "discovered", "name": "native_setup", "ignore": false, "ignore_message": "", "source_path": "native_kiv", "start_line": 78, "start_col": 4, "end_line": 78, "end_col": 16 }
{ "type": "test", "event": "discovered", "name": "native_old", "ignore": true, "ignore_message": "needs \"net\"", "source_path": "native_kiv", "start_line": 12, "start_col": 4, "end_line": 12, "end_col": 14 }
{ "type": "suite", "event": "completed", "tests": 2, "benchmarks": 0, "total": 2, "ignored": 1 }
)");
}

TEST(JsonReport, RunWithEveryResultKind) {
    StringStream out;
    JsonReport report(out, false);
    const CaseDescriptor a = descriptor("native_a", 1), b = descriptor("native_b", 2), c = descriptor("native_c", 3),
                         d = descriptor("native_d", 4);
    CaseDescriptor e = descriptor("native_e", 5);
    e.ignore = true;
    e.ignore_message = "slow";

    report.run_started({5, std::nullopt});
    report.case_started(a);
    // a and b are both open before either finishes, as in a run with cases side by side.
    report.case_started(b);
    report.case_running_long(b, std::chrono::seconds(60));
    report.case_finished({a, {CaseOutcome::ok, ""}, Seconds(0.012345), "ok text"}, counters());
    report.case_finished({b, {CaseOutcome::failed, ""}, Seconds(1.5), "\nthread 'native_b' panicked:\nboom\n"},
                         counters());
    report.case_started(c);
    report.case_finished({c, {CaseOutcome::failed_with_message, "took \"too\" long"}, std::nullopt,
                          "note: took \"too\" long"},
                         counters());
    report.case_started(d);
    report.case_finished({d, {CaseOutcome::time_limit_exceeded, ""}, Seconds(2)}, counters());
    report.case_started(e);
    report.case_finished({e, {CaseOutcome::ignored, ""}}, counters());
    RunSummary summary;
    // The five cases add up: 1 passed, 3 failed and 1 ignored. The plain failure, the failure with
    // a message and the exceeded time limit all count as failed; 17 is the filtered-out count,
    // outside the five.
    summary.counters = {5, 1, 3, 1, 0, 17};
    summary.duration = Seconds(3.25);
    EXPECT_FALSE(report.run_finished(summary));

    test::expect_approved("json_every_result_kind.jsonl", out.text());
    // Every line is one JSON object.
    EXPECT_EQ(test::run_reader("python3 -c 'import json, sys\n"
                               "for line in open(sys.argv[1], \"rb\"): assert isinstance(json.loads(line), dict)' {}",
                               out.text())
                  .status,
              0);
}

TEST(JsonReport, PassingRunWithShuffleSeed) {
    StringStream out;
    JsonReport report(out, false);
    // A seed adds "shuffle_seed" to the started line; with std::nullopt, as in the interrupted run
    // below, the key is absent.
    report.run_started({0, 42});
    RunSummary summary;
    summary.counters.filtered_out = 22;
    EXPECT_TRUE(report.run_finished(summary));
    EXPECT_EQ(out.text(), R"({ "type": "suite", "event": "started", "test_count": 0, "shuffle_seed": 42 }
{ "type": "suite", "event": "ok", "passed": 0, "failed": 0, "ignored": 0, "measured": 0, "filtered_out": 22, "exec_time": 0 }
)");
}

TEST(JsonReport, InterruptedRunEndsWithAFailedSuiteLine) {
    // Nothing failed, but the run did not finish: the stream still ends with
    // its suite line, and that line says "failed".
    StringStream out;
    JsonReport report(out, false);
    report.run_started({22, std::nullopt});
    RunSummary summary;
    // Three of 22 passed and none failed, so the interrupted flag alone turns the suite line to
    // "failed".
    summary.counters = {22, 3, 0, 0, 0, 0};
    summary.interrupted = true;
    report.run_finished(summary);
    EXPECT_EQ(out.text(), R"({ "type": "suite", "event": "started", "test_count": 22 }
{ "type": "suite", "event": "failed", "passed": 3, "failed": 0, "ignored": 0, "measured": 0, "filtered_out": 0, "exec_time": 0 }
)");
}

TEST(JsonReport, StdoutOnlyWhenNotEmptyAndShownOrNotOk) {
    struct Case {
        CaseOutcome outcome;
        bool show_output;
        std::string captured;
        bool has_stdout;
    };
    const Case cases[] = {
        {CaseOutcome::ok, false, "text", false},
        {CaseOutcome::ok, true, "text", true},
        {CaseOutcome::ok, true, "", false},
        {CaseOutcome::failed, false, "text", true},
        {CaseOutcome::failed, false, "", false},
        {CaseOutcome::time_limit_exceeded, false, "text", true},
    };
    for (const Case& c : cases) {
        StringStream out;
        // Each row gets a fresh stream and writer, and the case is reported without a run around
        // it. The search includes the quotes of the key, so the captured word "text" cannot match
        // by chance.
        JsonReport(out, c.show_output)
            .case_finished({descriptor("native_a", 1), {c.outcome, ""}, std::nullopt, c.captured}, counters());
        EXPECT_EQ(out.text().find("\"stdout\"") != std::string::npos, c.has_stdout) << out.text();
    }
}

TEST(JsonReport, CapturedTextIsDecodedAndEscaped) {
    StringStream out;
    JsonReport(out, false).case_finished({descriptor("native_a", 1), {CaseOutcome::failed, ""}, std::nullopt,
                                          "\"\\\t\x01\x1b\x7f caf\xc3\xa9 \xff"},
                                         counters());
    EXPECT_EQ(out.text(),
              "{ \"type\": \"test\", \"name\": \"native_a\", \"event\": \"failed\", \"stdout\": "
              R"("\"\\\t\u0001\u001b\u007f caf)" "\xc3\xa9 \xef\xbf\xbd\" }\n");
}

// Every line a reader gets: valid JSON, and the captured text back as it was
// (after lossy decoding).
TEST(JsonReport, LinesParseWithAJsonReader) {
    // The \xc3 before " end" starts a two-byte sequence that never comes, so the text read back is
    // compared with lossy_utf8(captured), not with captured itself.
    const std::string captured = "quote \" backslash \\ tab \t byte1 \x01 esc \x1b[31m del \x7f caf\xc3\xa9 ]]> <? \n"
                                 "bad \xc3 end\n";
    StringStream out;
    JsonReport report(out, true);
    CaseDescriptor odd = descriptor("odd \"name\"\twith\\", 9);
    odd.ignore_message = "line\nbreak";
    report.listing_started();
    report.case_listed(odd, "test");
    report.listing_finished({1, 0, 0});
    report.run_started({1, 7});
    report.case_started(odd);
    report.case_running_long(odd, std::chrono::seconds(60));
    report.case_finished({odd, {CaseOutcome::ok, ""}, Seconds(0.5), captured}, counters());
    report.case_finished({odd, {CaseOutcome::failed_with_message, "why\x01"}, Seconds(1e-9), captured}, counters());
    report.case_finished({odd, {CaseOutcome::ignored, ""}}, counters());
    report.run_finished(RunSummary{});

    // The split leaves an empty piece after the last newline, which [:-1] drops. An unescaped
    // newline inside a value would cut its line in two and fail the parse. Writing to the byte
    // buffer keeps Python's output encoding out of the comparison.
    const auto read = test::run_reader(
        "python3 -c 'import json, sys\n"
        "for line in open(sys.argv[1], \"rb\").read().split(b\"\\n\")[:-1]:\n"
        "    o = json.loads(line)\n"
        "    sys.stdout.buffer.write(o.get(\"stdout\", \"-\").encode() + b\"|\")\n"
        "' {}",
        out.text());
    ASSERT_EQ(read.status, 0) << read.output;
    const std::string text = lossy_utf8(captured);
    // Ten events give ten fields. Only the seventh and eighth, the passed and the failed case,
    // carry captured text; the passed one does so because show_output is true.
    EXPECT_EQ(read.output, "-|-|-|-|-|-|" + text + "|" + text + "|-|-|");
}

}  // namespace
}  // namespace nk
