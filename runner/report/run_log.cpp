/*
 * Writes a plain text log to a file descriptor that the RunLog object owns. create() opens the
 * file, each listed or finished case adds one line, and the destructor closes it. A descriptor of
 * -1 marks an object that owns nothing.
 */
#include "runner/report/run_log.h"

#include <cerrno>
#include <unistd.h>
#include <utility>

#include "runner/text/output_stream.h"
#include "runner/text/decimals.h"
#include "runner/text/wide_text.h"
#include "runner/text/write_all.h"

namespace nk {
namespace {

// The outcome's log text, with the failure reason or ignore message after
// a colon when there is one.
std::string result_text(const FinishedCase& finished) {
    std::string text(outcome_text(finished.result.outcome).log_text);
    if (finished.result.outcome == CaseOutcome::failed_with_message) {
        text += ": " + finished.result.reason;
    } else if (finished.result.outcome == CaseOutcome::ignored && finished.descriptor.ignore_message) {
        text += ": ";
        text += *finished.descriptor.ignore_message;
    }
    return text;
}

}  // namespace

RunLog RunLog::create(const std::string& path) {
    const int fd = create_file(native_path(path), 0666);
    if (fd < 0) throw IoError(describe_os_error(errno));
    return RunLog(fd);
}

// The source is left with -1, so its destructor does not close the descriptor a second time.
RunLog::RunLog(RunLog&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RunLog& RunLog::operator=(RunLog&& other) noexcept {
    // Without this check a self-move would close the descriptor and then keep its number as if it
    // were still open.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

RunLog::~RunLog() {
    if (fd_ >= 0) ::close(fd_);
}

void RunLog::case_listed(const CaseDescriptor& descriptor, std::string_view) {
    write_line("test " + std::string(descriptor.name) + "\n");
}

void RunLog::case_finished(const FinishedCase& finished, const RunCounters&) {
    // The result comes before the name, as in "ok NAME <0.120s>", with the time only when it was
    // measured.
    std::string line = result_text(finished);
    line += ' ';
    line += finished.descriptor.name;
    if (finished.duration) line += " <" + fixed_decimals(finished.duration->count(), 3) + "s>";
    line += '\n';
    write_line(line);
}

void RunLog::write_line(std::string_view line) {
    FdStream(fd_).write(line);
}

}  // namespace nk
