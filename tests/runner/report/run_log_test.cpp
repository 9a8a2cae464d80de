/*
 * Writes run logs into a temporary directory and reads the file back while the log is still open,
 * so the expected text also proves that lines are not held in a buffer. Result lines, listing
 * lines and the replacing of an older file are compared as whole contents. The remaining tests
 * look at the open descriptor itself and at the text of the errors thrown by creating and by
 * writing.
 */
#include "runner/report/run_log.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "runner/text/output_stream.h"
#include "tests/support/temp_dir.h"

namespace nk {
namespace {

namespace fs = std::filesystem;

class RunLogTest : public testing::Test {
protected:
    std::string contents() const { return test::read_file(path_); }

    static CaseDescriptor descriptor(std::string_view name) {
        CaseDescriptor d;
        d.name = name;
        return d;
    }

    // Members are initialised in the order they are declared: dir_ reads tmp_ and path_ reads
    // dir_, so these three must keep their order. googletest builds a new fixture for each test,
    // which gives each its own directory.
    test::TempDir tmp_{"nk_run_log"};
    const fs::path dir_ = tmp_.path();
    const std::string path_ = (dir_ / "run.log").string();
};

TEST_F(RunLogTest, OneLinePerResult) {
    CaseDescriptor ignored_with_message = descriptor("native_e");
    // The reason for ignoring is set on the descriptor, while the result below has an empty
    // message. The log line therefore has to take it from the descriptor, unlike "too slow", which
    // comes from the result.
    ignored_with_message.ignore_message = "needs network";
    {
        RunLog log = RunLog::create(path_);
        // A missing duration leaves out the whole "<...s>" part. A present one has three decimals,
        // so 61.2346 becomes 61.235 and 2 becomes 2.000.
        log.case_finished({descriptor("native_setup"), {CaseOutcome::ok, ""}, std::nullopt}, {});
        log.case_finished({descriptor("native_a"), {CaseOutcome::ok, ""}, Seconds(0.0125)}, {});
        log.case_finished({descriptor("native_b"), {CaseOutcome::failed, ""}, Seconds(61.2346)}, {});
        log.case_finished({descriptor("native_c"), {CaseOutcome::failed_with_message, "too slow"}, std::nullopt}, {});
        log.case_finished({descriptor("native_d"), {CaseOutcome::ignored, ""}, std::nullopt}, {});
        log.case_finished({ignored_with_message, {CaseOutcome::ignored, ""}, std::nullopt}, {});
        log.case_finished({descriptor("native_f"), {CaseOutcome::time_limit_exceeded, ""}, Seconds(2)}, {});
        // Every line is in the file as soon as it is written.
        EXPECT_EQ(contents(),
                  "ok native_setup\n"
                  "ok native_a <0.013s>\n"
                  "failed native_b <61.235s>\n"
                  "failed: too slow native_c\n"
                  "ignored native_d\n"
                  "ignored: needs network native_e\n"
                  "failed (time limit exceeded) native_f <2.000s>\n");
    }
}

TEST_F(RunLogTest, ListingLinesReplaceOldContent) {
    {
        // The inner scope closes the stream, so the old text is really in the file before the log
        // is created over it.
        std::ofstream old(path_);
        old << "an older and longer log that must disappear\n";
    }
    RunLog log = RunLog::create(path_);
    // The old content is gone right after create, before the first line is written.
    EXPECT_EQ(contents(), "");
    log.case_listed(descriptor("native_deliver"), "test");
    log.case_listed(descriptor("native_setup"), "test");
    EXPECT_EQ(contents(), "test native_deliver\ntest native_setup\n");
}

TEST_F(RunLogTest, FileIsCloseOnExec) {
    RunLog log = RunLog::create(path_);
    int found = 0;
    // On Linux each entry here is a symbolic link named after a descriptor number and pointing at
    // the file it has open. A link that can no longer be read yields an empty path through the
    // error_code overload and is skipped.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(entry.path(), ec) != fs::path(path_)) continue;
        const int fd = std::atoi(entry.path().filename().c_str());
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        ++found;
    }
    // Without this count the test would pass even if the log's descriptor was not found at all.
    EXPECT_EQ(found, 1);
}

TEST_F(RunLogTest, ErrorsCarryTheSystemDescription) {
    try {
        // The parent directory does not exist and create does not make it, so opening fails with
        // error 2.
        RunLog::create((dir_ / "missing" / "run.log").string());
        ADD_FAILURE() << "creating a log in a missing directory succeeded";
    } catch (const IoError& error) {
        EXPECT_STREQ(error.what(), "No such file or directory (os error 2)");
    }

    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // Creating the log succeeds on this device; the failure comes only with the first written
    // line, and from that call itself.
    RunLog full = RunLog::create("/dev/full");
    try {
        full.case_listed(descriptor("native_setup"), "test");
        ADD_FAILURE() << "writing to a full device succeeded";
    } catch (const IoError& error) {
        EXPECT_STREQ(error.what(), "No space left on device (os error 28)");
    }
}

}  // namespace
}  // namespace nk
