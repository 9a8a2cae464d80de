#include "runner/report/run_log.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include "runner/text/output_stream.h"

namespace nk {
namespace {

std::string result_text(const CaseDescriptor& descriptor, const CaseResult& result) {
    switch (result.outcome) {
        case CaseOutcome::ok: return "ok";
        case CaseOutcome::failed: return "failed";
        case CaseOutcome::failed_with_message: return "failed: " + result.reason;
        case CaseOutcome::ignored:
            if (descriptor.ignore_message) return "ignored: " + std::string(*descriptor.ignore_message);
            return "ignored";
        case CaseOutcome::time_limit_exceeded: return "failed (time limit exceeded)";
    }
    return "failed";
}

std::string three_decimals(Seconds duration) {
    char buffer[400];  // room for the largest double in fixed form
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, duration.count(), std::chars_format::fixed, 3);
    if (ec != std::errc{}) return "0.000";
    return std::string(buffer, end);
}

}  // namespace

RunLog RunLog::create(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw IoError(describe_os_error(errno));
    return RunLog(fd);
}

RunLog::RunLog(RunLog&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RunLog& RunLog::operator=(RunLog&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

RunLog::~RunLog() {
    if (fd_ >= 0) ::close(fd_);
}

void RunLog::result_line(const CaseDescriptor& descriptor, const CaseResult& result,
                         std::optional<Seconds> duration) {
    std::string line = result_text(descriptor, result);
    line += ' ';
    line += descriptor.name;
    if (duration) line += " <" + three_decimals(*duration) + "s>";
    line += '\n';
    write_line(line);
}

void RunLog::listing_line(const CaseDescriptor& descriptor) {
    write_line("test " + std::string(descriptor.name) + "\n");
}

void RunLog::write_line(std::string_view line) {
    FdStream(fd_).write(line);
}

}  // namespace nk
