// The machine-readable reports of the built suite, read by real clients:
// Python's json module for every JSON line, xmllint for the JUnit document,
// and the run log compared with the report it accompanies.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/suite_run.h"

namespace nk {
namespace {

namespace fs = std::filesystem;
using nk::testing::EnvChanges;
using nk::testing::run_suite;
using nk::testing::unique_marker;

const EnvChanges kGate{{"NATIVE_KIV_UNSTABLE", "1"}};

class TempFile {
public:
    explicit TempFile(const std::string& stem)
        : path_((fs::temp_directory_path() / (stem + "-" + unique_marker())).string()) {}
    ~TempFile() {
        std::error_code ec;
        fs::remove(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string read() const {
        std::ifstream in(path_, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void write(const std::string& text) const { std::ofstream(path_, std::ios::binary) << text; }

private:
    std::string path_;
};

// Runs a shell command and returns its exit status and combined output.
std::pair<int, std::string> shell(const std::string& command) {
    std::string text;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return {-1, ""};
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// Every line parses as a JSON object; prints one summary line per object
// (type, event, name, and whether a stdout member is present).
std::pair<int, std::string> json_summary(const std::string& lines) {
    TempFile file("nk-json");
    file.write(lines);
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
    const std::string key = "{ \"type\": \"test\", \"name\": \"";
    for (std::size_t at = run.stdout_bytes.find(key); at != std::string::npos;
         at = run.stdout_bytes.find(key, at + 1)) {
        const std::size_t start = at + key.size();
        expected += "ok " + run.stdout_bytes.substr(start, run.stdout_bytes.find('"', start) - start) + "\n";
    }
    EXPECT_EQ(count(expected, "\n"), 22u);
    EXPECT_EQ(log.read(), expected);

    const CapturedOutput listing = run_suite(NATIVE_KIV, {"--list", "--logfile", log.path(), "native_stop"});
    EXPECT_EQ(listing.exit_code(), 0);
    EXPECT_EQ(log.read(), "test native_stop_all\ntest native_stop_nonexistent\n");
}

}  // namespace
}  // namespace nk
