// The machine-readable reports of the built suite, read by real clients:
// Python's json module for every JSON line, xmllint for the JUnit document,
// and the run log compared with the report it accompanies; also with the
// deprecated --logfile and after an interrupt.
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/process/process.h"
#include "tests/support/drain_streams.h"
#include "tests/support/suite_run.h"

namespace nk {
namespace {

using nk::test::EnvChanges;
using nk::test::leftover_processes;
using nk::test::PrivateTmp;
using nk::test::run_suite;
using nk::test::unique_marker;

const EnvChanges kGate{{"NATIVE_KIV_UNSTABLE", "1"}};

// A file in a private temporary directory, removed with it.
class TempFile {
public:
    explicit TempFile(const std::string& stem) : dir_(stem) {}
    const std::string& path() const { return path_; }
    // Reads the file anew on each call, which the polling in InterruptedReport depends on.
    std::string read() const { return test::read_file(path_); }
    void write(const std::string& text) const { test::write_file(path_, text); }

private:
    test::TempDir dir_;
    // Initialised from dir_, so dir_ must stay declared above it: members are built in declaration
    // order.
    std::string path_ = dir_.file("file");
};

// Runs a shell command and returns its exit status and combined output.
std::pair<int, std::string> shell(const std::string& command) {
    const test::ProcessResult ran = test::run_shell(command);
    return {ran.exit_code, ran.out};
}

// Every line parses as a JSON object; prints one summary line per object
// (type, event, name, and whether a stdout member is present).
std::pair<int, std::string> json_summary(const std::string& lines) {
    // Lets Python do the judging: a line that is not JSON, not an object, or without type or event
    // ends the script with a traceback and a non-zero status, which comes back with the output.
    // Empty input gives status 0 and an empty summary, so status 0 alone does not prove that
    // anything was reported.
    TempFile file("nk-json");
    file.write(lines);
    // The suite's opening line comes out as "suite started - False", the dash standing for the
    // absent name.
    const std::string script =
        "import json,sys\n"
        "for line in open(sys.argv[1], encoding='utf-8'):\n"
        "    o = json.loads(line)\n"
        "    assert isinstance(o, dict)\n"
        "    print(o['type'], o['event'], o.get('name', '-'), 'stdout' in o)\n";
    TempFile code("nk-json-check");
    code.write(script);
    return shell("python3 " + code.path() + " " + file.path());
}

// Moves on one character after each hit, so overlapping matches count: "aa" is found twice in
// "aaa". The needle must not be empty, as that would match at every position.
std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

TEST(Reports, JsonRunAndListingAreReadByAJsonParser) {
    const CapturedOutput run = run_suite(NATIVE_KIV, {"-Z", "unstable-options", "--format", "json"}, kGate);
    ASSERT_EQ(run.exit_code(), 0) << run.stdout_bytes << run.stderr_bytes;
    auto [status, summary] = json_summary(run.stdout_bytes);
    ASSERT_EQ(status, 0) << summary;
    EXPECT_EQ(summary.rfind("suite started - False\n", 0), 0u) << summary;
    EXPECT_EQ(count(summary, "test started "), 22u);
    EXPECT_EQ(count(summary, "test ok "), 22u);
    EXPECT_EQ(count(summary, " True\n"), 0u) << "a passing case got a stdout member";
    // The text stops before the value of exec_time, which changes from run to run.
    EXPECT_NE(run.stdout_bytes.find("{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 22, \"failed\": 0, "
                                    "\"ignored\": 0, \"measured\": 0, \"filtered_out\": 0, \"exec_time\": "),
              std::string::npos);

    const CapturedOutput listing =
        run_suite(NATIVE_KIV, {"-Z", "unstable-options", "--format", "json", "--list"}, kGate);
    ASSERT_EQ(listing.exit_code(), 0);
    auto [list_status, list_summary] = json_summary(listing.stdout_bytes);
    ASSERT_EQ(list_status, 0) << list_summary;
    EXPECT_EQ(count(list_summary, "test discovered "), 22u);
    EXPECT_NE(listing.stdout_bytes.find("{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 22, "
                                        "\"benchmarks\": 0, \"total\": 22, \"ignored\": 0 }\n"),
              std::string::npos);
}

TEST(Reports, FailingCaseInJsonCarriesItsRecord) {
    const CapturedOutput run =
        run_suite(NATIVE_KIV_DOUBLE, {"-Z", "unstable-options", "--format", "json", "native_setup"},
                  {{"NATIVE_KIV_UNSTABLE", "1"}, {"KIV_FAULT", "setup_exit_2"}});
    EXPECT_EQ(run.exit_code(), 101);
    auto [status, summary] = json_summary(run.stdout_bytes);
    ASSERT_EQ(status, 0) << summary;
    EXPECT_NE(summary.find("test failed native_setup True\n"), std::string::npos) << summary;
    // Searches the raw document, not the parsed summary: the record's line break must appear there
    // as the two characters backslash and n, or the JSON line would be broken in two.
    EXPECT_NE(run.stdout_bytes.find("\"stdout\": \"\\nthread 'native_setup' ("), std::string::npos);
}

TEST(Reports, JunitDocumentsAreAcceptedByXmllint) {
    if (shell("command -v xmllint").first != 0) GTEST_SKIP() << "xmllint missing";
    const CapturedOutput passing = run_suite(NATIVE_KIV, {"-Z", "unstable-options", "--format", "junit"}, kGate);
    EXPECT_EQ(passing.exit_code(), 0);
    TempFile doc("nk-junit");
    doc.write(passing.stdout_bytes);
    auto [ok, lint] = shell("xmllint --noout " + doc.path());
    EXPECT_EQ(ok, 0) << lint << passing.stdout_bytes;
    EXPECT_EQ(count(passing.stdout_bytes, "<testcase classname=\"integration\" name=\""), 22u);
    // Ending in "/>" directly after the time means the element is empty: a passing case carries
    // neither a failure nor output.
    EXPECT_EQ(count(passing.stdout_bytes, "time=\"0\"/>"), 22u);
    EXPECT_EQ(count(passing.stdout_bytes, "\n"), 1u) << "the document is one line";

    // A failing case, whose record lands in CDATA.
    const CapturedOutput failing =
        run_suite(NATIVE_KIV_DOUBLE, {"-Z", "unstable-options", "--format", "junit"},
                  {{"NATIVE_KIV_UNSTABLE", "1"}, {"KIV_FAULT", "stop_token_stdout"}});
    EXPECT_EQ(failing.exit_code(), 101);
    doc.write(failing.stdout_bytes);
    auto [failed_ok, failed_lint] = shell("xmllint --noout " + doc.path());
    EXPECT_EQ(failed_ok, 0) << failed_lint << failing.stdout_bytes;
    // This fault fails two cases while all 22 are still reported; the count below ties each
    // failure to its own captured output.
    EXPECT_NE(failing.stdout_bytes.find("failures=\"2\" tests=\"22\" skipped=\"0\""), std::string::npos)
        << failing.stdout_bytes;
    EXPECT_EQ(count(failing.stdout_bytes, "<failure type=\"assert\"/><system-out><![CDATA["), 2u);
}

TEST(Reports, RunLogFollowsTheResultsInEveryFormat) {
    TempFile log("nk-runlog");
    const CapturedOutput run =
        run_suite(NATIVE_KIV, {"-Z", "unstable-options", "--format", "json", "--logfile", log.path()}, kGate);
    ASSERT_EQ(run.exit_code(), 0);
    // The log holds one "ok NAME" line per result, in the order of the
    // report's result lines.
    std::string expected;
    // Matches result lines only: there the name follows directly on the type. If the started lines
    // matched as well, 44 names would be collected instead of 22, and the count below would catch
    // it.
    const std::string key = "{ \"type\": \"test\", \"name\": \"";
    for (std::size_t at = run.stdout_bytes.find(key); at != std::string::npos;
         at = run.stdout_bytes.find(key, at + 1)) {
        const std::size_t start = at + key.size();
        expected += "ok " + run.stdout_bytes.substr(start, run.stdout_bytes.find('"', start) - start) + "\n";
    }
    // Also keeps the comparison after it from passing on two empty texts.
    EXPECT_EQ(count(expected, "\n"), 22u);
    EXPECT_EQ(log.read(), expected);

    // Uses the same log path again: the exact match below holds only if the earlier 22 lines were
    // replaced, not added to. A listing logs "test NAME" where a run logs "ok NAME".
    const CapturedOutput listing = run_suite(NATIVE_KIV, {"--list", "--logfile", log.path(), "native_stop"});
    EXPECT_EQ(listing.exit_code(), 0);
    EXPECT_EQ(log.read(), "test native_stop_all\ntest native_stop_nonexistent\n");
}

// With --logfile the machine formats keep standard output for the
// document: the deprecation warning goes to standard error.
TEST(Reports, LogfileWarningLeavesTheDocumentsWhole) {
    if (shell("command -v xmllint").first != 0) GTEST_SKIP() << "xmllint missing";
    TempFile log("nk-runlog");
    TempFile doc("nk-doc");
    for (const std::string format : {"json", "junit"}) {
        SCOPED_TRACE(format);
        const CapturedOutput run =
            run_suite(NATIVE_KIV, {"-Z", "unstable-options", "--format", format, "--logfile", log.path(),
                                   "native_setup", "native_stop"}, kGate);
        EXPECT_EQ(run.exit_code(), 0) << run.stderr_bytes;
        EXPECT_EQ(run.stderr_bytes, "warning: `--logfile` is deprecated\n");
        // native_setup selects one case and native_stop two. The second round must find 3 lines as
        // well, not 6, so each run has to start the log afresh.
        EXPECT_EQ(count(log.read(), "\n"), 3u) << log.read();
        if (format == "json") {
            auto [status, summary] = json_summary(run.stdout_bytes);
            EXPECT_EQ(status, 0) << summary << run.stdout_bytes;
        } else {
            doc.write(run.stdout_bytes);
            auto [status, lint] = shell("xmllint --noout " + doc.path());
            EXPECT_EQ(status, 0) << lint << run.stdout_bytes;
        }
    }
}

// Counts what a signal test waits for, in short steps: nothing reports a
// line being added to the run log.
template <class Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The condition comes before the deadline, so one that already holds returns at once and one
    // that comes true during the last sleep is still seen.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Finds the first attribute of that name; the space in the key keeps "tests" from matching the end
// of a longer name. Where the document has failures="2" tests="22", asking for "tests" gives "22".
// An absent attribute gives an empty string, which callers must handle before converting it.
std::string attribute_value(const std::string& document, const std::string& name) {
    const std::string key = " " + name + "=\"";
    const std::size_t at = document.find(key);
    if (at == std::string::npos) return "";
    const std::size_t start = at + key.size();
    return document.substr(start, document.find('"', start) - start);
}

struct InterruptRow {
    const char* format;
    int signal;
    const char* name;
};

[[maybe_unused]] void PrintTo(const InterruptRow& row, std::ostream* os) { *os << row.name; }

class InterruptedReport : public ::testing::TestWithParam<InterruptRow> {};

// A whole run is interrupted once some results are in the run log; the
// report on standard output is still a whole document holding exactly
// those results, and the suite still ends by the signal.
TEST_P(InterruptedReport, IsAWholeDocumentOfWhatFinished) {
    const InterruptRow& row = GetParam();
    // Only the junit rows need the tool; for json the probe is not even run.
    if (std::string(row.format) == "junit" && shell("command -v xmllint").first != 0) GTEST_SKIP() << "no xmllint";
    // The suite gets this directory as TMPDIR, so whatever entries() still lists at the end was
    // left by this run.
    PrivateTmp homes;
    TempFile log("nk-interrupted-log");
    const std::string marker = unique_marker();

    SpawnRequest request;
    request.program = NATIVE_KIV;
    request.args = {"-Z", "unstable-options", "--format", row.format, "--logfile", log.path()};
    request.environment = test::environment_with(
        {{"NATIVE_KIV_UNSTABLE", "1"}, {"TMPDIR", homes.path().string()}, {"NK_TEST_MARKER", marker}});
    auto spawned = spawn_child(request);
    ASSERT_TRUE(spawned.ok()) << spawned.error().description;
    SpawnedChild& suite = spawned.value();
    suite.stdin_fd.reset();

    // A newline in the log means at least one result is complete; the signal should then fall
    // while other cases are still to finish.
    const bool some_finished = eventually([&] { return log.read().find('\n') != std::string::npos; });
    // Sent even when nothing finished in time, so that the suite is told to end either way;
    // some_finished is checked only after the wait.
    ASSERT_EQ(::kill(suite.process.pid(), row.signal), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The streams are drained before the wait: a suite blocked on a full pipe while writing its
    // report would never end. Both steps share the one deadline.
    DrainResult output =
        drain_streams(UniqueFd(), "", std::move(suite.stdout_fd), std::move(suite.stderr_fd), deadline);
    auto status = suite.process.wait_until(deadline);
    ASSERT_TRUE(some_finished) << "no case finished";
    ASSERT_TRUE(status.ok() && status.value()) << "the suite did not end";
    EXPECT_EQ(status.value()->signal, row.signal) << status.value()->describe();
    EXPECT_EQ(homes.entries(), std::vector<std::string>{});
    EXPECT_EQ(leftover_processes(marker), std::vector<int>{});

    const std::string& out = output.out.bytes;
    const std::size_t logged = count(log.read(), "\n");
    EXPECT_LT(logged, 22u) << "the run was not interrupted";
    if (std::string(row.format) == "junit") {
        TempFile doc("nk-interrupted-junit");
        doc.write(out);
        auto [lint_status, lint] = shell("xmllint --noout " + doc.path());
        EXPECT_EQ(lint_status, 0) << lint << out;
        // The "0" in front makes an absent attribute count as 0 instead of letting stoul throw; a
        // present one keeps its value, since "07" is read in base 10 as 7.
        const std::size_t tests = std::stoul("0" + attribute_value(out, "tests"));
        const std::size_t skipped = std::stoul("0" + attribute_value(out, "skipped"));
        EXPECT_EQ(tests, logged) << out;
        // Cases counted as skipped get no testcase element, so only the remainder is expected.
        EXPECT_EQ(count(out, "<testcase "), tests - skipped) << out;
        EXPECT_EQ(count(out, "<failure "), std::stoul("0" + attribute_value(out, "failures"))) << out;
    } else {
        auto [json_status, summary] = json_summary(out);
        EXPECT_EQ(json_status, 0) << summary << out;
        EXPECT_EQ(count(summary, "test ok ") + count(summary, "test failed ") + count(summary, "test ignored "),
                  logged)
            << summary;
        // The document ends with a newline, so the search for the one before it starts at the
        // second character from the end. In "a\nb\n" it starts at index 2 and finds index 1, and
        // the last line is "b\n".
        const std::size_t last = out.rfind('\n', out.size() - 2);
        const std::string last_line = out.substr(last == std::string::npos ? 0 : last + 1);
        // An interrupted run closes with the event "failed", even if each case that finished
        // passed.
        EXPECT_EQ(last_line.rfind("{ \"type\": \"suite\", \"event\": \"failed\", ", 0), 0u) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, InterruptedReport,
                         ::testing::Values(InterruptRow{"junit", SIGTERM, "junit_SIGTERM"},
                                           InterruptRow{"json", SIGINT, "json_SIGINT"},
                                           InterruptRow{"junit", SIGHUP, "junit_SIGHUP"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nk
