// The cases as CTest sees them: registered from the built suite's listing,
// one test per case, each running only its case.
//
// CTest writes its logs under the directory it is pointed at, so every run
// here goes through a private directory whose CTestTestfile.cmake reads the
// build tree's (or a registration made here), never through the build tree
// itself, where the ctest running this test keeps its own logs.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runner/case/case_descriptor.h"
#include "tests/support/suite_run.h"

namespace nk {
namespace {

namespace fs = std::filesystem;
using nk::test::EnvChanges;
using nk::test::PrivateTmp;
using nk::test::run_suite;

// A directory that CTest reads instead of the build tree: its
// CTestTestfile.cmake holds `body`.
class CTestDir {
public:
    explicit CTestDir(const std::string& body) {
        std::ofstream(tmp_.path() / "CTestTestfile.cmake") << body;
    }
    const fs::path& path() const { return tmp_.path(); }

    CapturedOutput ctest(std::vector<std::string> args, const EnvChanges& env = {}) const {
        args.insert(args.begin(), {"--test-dir", path().string()});
        return run_suite(NK_CTEST, args, env);
    }

private:
    PrivateTmp tmp_;
};

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

// The build tree's own registration.
CTestDir build_tree() { return CTestDir("subdirs(" + quoted(NK_BINARY_DIR) + ")\n"); }

// The names of a `ctest -N` listing, in its order: the lines
// "  Test  #12: name".
std::vector<std::string> listed_names(const std::string& listing) {
    std::vector<std::string> names;
    std::istringstream in(listing);
    for (std::string text; std::getline(in, text);) {
        std::istringstream words(text);
        std::string test, number, name, more;
        if (!(words >> test >> number >> name) || (words >> more) || test != "Test") continue;
        if (number.size() < 3 || number.front() != '#' || number.back() != ':') continue;
        if (number.find_first_not_of("0123456789", 1) != number.size() - 1) continue;
        names.push_back(name);
    }
    return names;
}

TEST(CTestRegistration, ListsExactlyTheCasesUnderTheirLabel) {
    const CTestDir dir = build_tree();
    const CapturedOutput listing = dir.ctest({"-N", "-L", "^native_kiv$"});
    ASSERT_EQ(listing.exit_code(), 0) << listing.stdout_bytes << listing.stderr_bytes;
    std::vector<std::string> expected;
    for (const CaseDescriptor& c : case_table()) expected.emplace_back(c.name);
    EXPECT_EQ(listed_names(listing.stdout_bytes), expected) << listing.stdout_bytes;
}

TEST(CTestRegistration, OneCaseRunsAloneAndPasses) {
    const CTestDir dir = build_tree();
    const CapturedOutput run = dir.ctest({"-R", "^native_deliver$", "--output-on-failure"});
    EXPECT_EQ(run.exit_code(), 0) << run.stdout_bytes << run.stderr_bytes;
    EXPECT_NE(run.stdout_bytes.find("100% tests passed, 0 tests failed out of 1"), std::string::npos)
        << run.stdout_bytes;
    // --exact: the case alone, not the three others whose names contain it.
    EXPECT_EQ(listed_names(dir.ctest({"-N", "-R", "^native_deliver$"}).stdout_bytes),
              std::vector<std::string>{"native_deliver"});
}

// Before the suite is built, one failing test with the cases' label stands
// in for them: a run selected by that label cannot pass having run nothing.
TEST(CTestRegistration, AnUnbuiltSuiteFailsUnderTheCasesLabel) {
    std::ifstream in(std::string(NK_BINARY_DIR) + "/native_kiv_cases_include.cmake");
    std::string include((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string cases_file = std::string(NK_BINARY_DIR) + "/native_kiv_cases.cmake";
    for (std::size_t at = include.find(cases_file); at != std::string::npos; at = include.find(cases_file)) {
        include.replace(at, cases_file.size(), "/nonexistent/native_kiv_cases.cmake");
    }
    const CTestDir dir(include);
    EXPECT_EQ(listed_names(dir.ctest({"-N", "-L", "^native_kiv$"}).stdout_bytes),
              std::vector<std::string>{"native_kiv_NOT_BUILT"});
    const CapturedOutput run = dir.ctest({"-L", "^native_kiv$", "--output-on-failure"});
    EXPECT_NE(run.exit_code(), 0) << run.stdout_bytes;
    EXPECT_NE(run.stdout_bytes.find("0% tests passed, 1 tests failed out of 1"), std::string::npos) << run.stdout_bytes;
    EXPECT_NE(run.stdout_bytes.find("the suite native_kiv is not built"), std::string::npos) << run.stdout_bytes;
}

// The registration script, run here on the suite built against the kiv
// double, fails the case with its record in CTest's output.
TEST(CTestRegistration, CaseFailingAgainstAFaultShowsItsRecord) {
    PrivateTmp registration;
    const fs::path cases_file = registration.path() / "cases.cmake";
    const fs::path properties_file = registration.path() / "properties.txt";
    std::ofstream(properties_file) << " LABELS [==[native_kiv]==]";
    const CapturedOutput made = run_suite(
        NK_CMAKE, {"-DNATIVE_KIV_SUITE=" + std::string(NATIVE_KIV_DOUBLE), "-DNATIVE_KIV_CASES_FILE=" + cases_file.string(),
                   "-DNATIVE_KIV_TEST_PREFIX=", "-DNATIVE_KIV_PROPERTIES_FILE=" + properties_file.string(), "-P",
                   NK_LIST_CASES_SCRIPT});
    ASSERT_EQ(made.exit_code(), 0) << made.stdout_bytes << made.stderr_bytes;

    const CTestDir dir("include(" + quoted(cases_file.string()) + ")\n");
    const CapturedOutput passing = dir.ctest({"-R", "^native_deliver$"});
    EXPECT_EQ(passing.exit_code(), 0) << passing.stdout_bytes << "without a fault the double behaves";

    const CapturedOutput failing =
        dir.ctest({"-R", "^native_deliver$", "--output-on-failure"}, {{"KIV_FAULT", "deliver_token_stdout"}});
    EXPECT_NE(failing.exit_code(), 0);
    EXPECT_NE(failing.stdout_bytes.find("0% tests passed, 1 tests failed out of 1"), std::string::npos)
        << failing.stdout_bytes;
    EXPECT_NE(failing.stdout_bytes.find("\nthread 'native_deliver' ("), std::string::npos) << failing.stdout_bytes;
    EXPECT_NE(failing.stdout_bytes.find("deliver stderr should contain 'SENT:recvr', got: "), std::string::npos)
        << failing.stdout_bytes;
}

// The build tree's tests run with the transcript asked for, and carry the
// path of the kiv they test where ctest shows it.
TEST(CTestRegistration, RunsTheCasesWithTheirTranscriptAndNamesTheirKiv) {
    const CTestDir dir = build_tree();
    const CapturedOutput shown = dir.ctest({"--show-only=json-v1", "-R", "^native_deliver$"});
    ASSERT_EQ(shown.exit_code(), 0) << shown.stderr_bytes;
    EXPECT_NE(shown.stdout_bytes.find("\"NATIVE_KIV_TRANSCRIPT=1\""), std::string::npos) << shown.stdout_bytes;
    EXPECT_NE(shown.stdout_bytes.find("\"NATIVE_KIV_KIV_UNDER_TEST=" NK_KIV_UNDER_TEST "\""), std::string::npos)
        << shown.stdout_bytes;
    EXPECT_NE(shown.stdout_bytes.find("\"NATIVE_KIV_ESCAPE_CONTROLS=1\""), std::string::npos) << shown.stdout_bytes;
}

// A project that registers a suite target in a multi-config build tree
// (Ninja Multi-Config), configured but not built: only the stand-in is there.
class MultiConfigTree {
public:
    MultiConfigTree() {
        fs::create_directory(tmp_.path() / "src");
        std::ofstream(tmp_.path() / "src" / "main.cpp") << "int main() {}\n";
        std::ofstream(tmp_.path() / "src" / "CMakeLists.txt")
            << "cmake_minimum_required(VERSION 3.25)\n"
               "project(multi_config_cases CXX)\n"
               "enable_testing()\n"
               "include(" << quoted(std::string(NK_SOURCE_DIR) + "/cmake/NativeKivCases.cmake") << ")\n"
               "add_executable(native_kiv main.cpp)\n"
               "native_kiv_add_cases(native_kiv)\n";
        configured_ = configure();
    }
    const CapturedOutput& configured() const { return configured_; }
    CapturedOutput configure() const {
        return run_suite(NK_CMAKE, {"-S", (tmp_.path() / "src").string(), "-B", build().string(), "-G",
                                    "Ninja Multi-Config"});
    }
    fs::path build() const { return tmp_.path() / "build"; }
    CapturedOutput ctest(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--test-dir", build().string()});
        return run_suite(NK_CTEST, args);
    }

private:
    PrivateTmp tmp_;
    CapturedOutput configured_;
};

struct StandInRow {
    const char* name;
    std::vector<std::string> ctest_args;
    const char* says;
};

[[maybe_unused]] void PrintTo(const StandInRow& row, std::ostream* os) { *os << row.name; }

class MultiConfigStandIn : public ::testing::TestWithParam<StandInRow> {};

// There the stand-in fails whether or not a configuration was named, and
// says to name a built one with -C.
TEST_P(MultiConfigStandIn, SaysToNameABuiltConfiguration) {
    const StandInRow& row = GetParam();
    const MultiConfigTree tree;
    ASSERT_EQ(tree.configured().exit_code(), 0) << tree.configured().stdout_bytes << tree.configured().stderr_bytes;
    std::vector<std::string> args = row.ctest_args;
    args.insert(args.end(), {"-L", "^native_kiv$", "--output-on-failure"});
    const CapturedOutput run = tree.ctest(args);
    EXPECT_NE(run.exit_code(), 0) << run.stdout_bytes;
    // CMake wraps the message: compare with its lines joined.
    std::string joined;
    std::istringstream words(run.stdout_bytes);
    for (std::string word; words >> word;) joined += word + " ";
    EXPECT_NE(joined.find("native_kiv_NOT_BUILT"), std::string::npos) << run.stdout_bytes;
    EXPECT_NE(joined.find(row.says), std::string::npos) << run.stdout_bytes;
    EXPECT_NE(joined.find("pass -C <config> to ctest"), std::string::npos) << run.stdout_bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Options, MultiConfigStandIn,
    ::testing::Values(StandInRow{"no_configuration", {}, "ctest was given no configuration"},
                      StandInRow{"unbuilt_configuration", {"-C", "Debug"},
                                 "the suite native_kiv is not built in configuration Debug"}),
    [](const auto& info) { return std::string(info.param.name); });

// Configuring again leaves the registration's files as they were, so that a
// build after it has nothing to do.
TEST(CTestRegistration, ConfiguringAgainRewritesNoRegistrationFile) {
    const MultiConfigTree tree;
    ASSERT_EQ(tree.configured().exit_code(), 0) << tree.configured().stderr_bytes;
    // The properties of one configuration, the stand-in and the include.
    std::vector<std::pair<fs::path, fs::file_time_type>> files;
    for (const char* name : {"native_kiv_cases_properties-Debug.txt", "native_kiv_cases_not_built.cmake",
                             "native_kiv_cases_include.cmake"}) {
        const fs::path path = tree.build() / name;
        ASSERT_TRUE(fs::exists(path)) << path;
        files.emplace_back(path, fs::last_write_time(path));
    }
    const CapturedOutput again = tree.configure();
    ASSERT_EQ(again.exit_code(), 0) << again.stderr_bytes;
    for (const auto& [path, written] : files) {
        EXPECT_EQ(fs::last_write_time(path), written) << path << " was written again";
    }
}

// ctest passes a red case's output on to the terminal it runs in: what the
// kiv wrote reaches it with its control characters escaped, as the
// registration asks.
TEST(CTestRegistration, KivControlCharactersReachCTestOutputEscaped) {
    PrivateTmp registration;
    const fs::path cases_file = registration.path() / "cases.cmake";
    const fs::path properties_file = registration.path() / "properties.txt";
    std::ofstream(properties_file) << " LABELS [[native_kiv]] ENVIRONMENT [[NATIVE_KIV_ESCAPE_CONTROLS=1]]";
    const CapturedOutput made = run_suite(
        NK_CMAKE, {"-DNATIVE_KIV_SUITE=" + std::string(NATIVE_KIV_DOUBLE), "-DNATIVE_KIV_CASES_FILE=" + cases_file.string(),
                   "-DNATIVE_KIV_TEST_PREFIX=", "-DNATIVE_KIV_PROPERTIES_FILE=" + properties_file.string(), "-P",
                   NK_LIST_CASES_SCRIPT});
    ASSERT_EQ(made.exit_code(), 0) << made.stdout_bytes << made.stderr_bytes;
    const CTestDir dir("include(" + quoted(cases_file.string()) + ")\n");
    const CapturedOutput failing =
        dir.ctest({"-R", "^native_deliver$", "--output-on-failure"}, {{"KIV_FAULT", "deliver_writes_controls"}});
    EXPECT_NE(failing.exit_code(), 0);
    EXPECT_NE(failing.stdout_bytes.find(R"(got: \u{1b}[2J\u{1b}[H\u{1b}]0;kiv title\u{7})"), std::string::npos)
        << failing.stdout_bytes;
    EXPECT_EQ(failing.stdout_bytes.find('\x1b'), std::string::npos);
    EXPECT_EQ(failing.stdout_bytes.find("\xe2\x80\xae"), std::string::npos);
}

struct TranscriptRow {
    const char* name;
    const char* properties;  // what the registration puts after PROPERTIES
    bool shown;
};

[[maybe_unused]] void PrintTo(const TranscriptRow& row, std::ostream* os) { *os << row.name; }

class RegisteredTranscript : public ::testing::TestWithParam<TranscriptRow> {};

// A red case under ctest shows its transcript with the registration's default
// environment, and not when that was left out (NO_TRANSCRIPT) or overridden by
// a consumer's own ENVIRONMENT entry, which comes after it.
TEST_P(RegisteredTranscript, ShowsInCTestOutputUnlessTurnedOff) {
    const TranscriptRow& row = GetParam();
    PrivateTmp registration;
    const fs::path cases_file = registration.path() / "cases.cmake";
    const fs::path properties_file = registration.path() / "properties.txt";
    std::ofstream(properties_file) << row.properties;
    const std::vector<std::string> args = {"-DNATIVE_KIV_SUITE=" + std::string(NATIVE_KIV_DOUBLE),
                                           "-DNATIVE_KIV_CASES_FILE=" + cases_file.string(),
                                           "-DNATIVE_KIV_TEST_PREFIX=",
                                           "-DNATIVE_KIV_PROPERTIES_FILE=" + properties_file.string(),
                                           "-P",
                                           NK_LIST_CASES_SCRIPT};
    const CapturedOutput made = run_suite(NK_CMAKE, args);
    ASSERT_EQ(made.exit_code(), 0) << made.stdout_bytes << made.stderr_bytes;

    const CTestDir dir("include(" + quoted(cases_file.string()) + ")\n");
    const CapturedOutput failing = dir.ctest({"-R", "^native_deliver$", "--output-on-failure"},
                                             {{"KIV_FAULT", "deliver_exit_1"}, {"NATIVE_KIV_TRANSCRIPT", std::nullopt}});
    EXPECT_NE(failing.exit_code(), 0);
    EXPECT_NE(failing.stdout_bytes.find("deliver should exit 0"), std::string::npos) << failing.stdout_bytes;
    const bool shown = failing.stdout_bytes.find("\ntranscript of native_deliver: ") != std::string::npos &&
                       failing.stdout_bytes.find("  ended: exit status 1\n") != std::string::npos;
    EXPECT_EQ(shown, row.shown) << failing.stdout_bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Options, RegisteredTranscript,
    ::testing::Values(
        TranscriptRow{"by_default",
                      " LABELS [[native_kiv]] ENVIRONMENT [[NATIVE_KIV_ESCAPE_CONTROLS=1;NATIVE_KIV_TRANSCRIPT=1]]", true},
        TranscriptRow{"no_transcript", " LABELS [[native_kiv]]", false},
        TranscriptRow{"consumer_override",
                      " LABELS [[native_kiv]] ENVIRONMENT [[NATIVE_KIV_TRANSCRIPT=1;NATIVE_KIV_TRANSCRIPT=0]]",
                      false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nk
