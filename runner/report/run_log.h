// The run log: a plain text file with one line per result or listed case.
#pragma once

#include <optional>
#include <string>

#include "runner/case/case_descriptor.h"
#include "runner/report/report_writer.h"

namespace nk {

class RunLog {
public:
    // Creates or truncates the file at `path`; throws IoError with the
    // system's description of the error when it cannot.
    static RunLog create(const std::string& path);

    RunLog(RunLog&& other) noexcept;
    RunLog& operator=(RunLog&& other) noexcept;
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;
    ~RunLog();

    // "<result text> <name>[ <d.ddds>]\n", the duration only when measured.
    void result_line(const CaseDescriptor& descriptor, const CaseResult& result,
                     std::optional<Seconds> duration);
    // "test <name>\n".
    void listing_line(const CaseDescriptor& descriptor);

private:
    explicit RunLog(int fd) : fd_(fd) {}
    // Writes the whole line at once; throws IoError.
    void write_line(std::string_view line);

    int fd_ = -1;
};

}  // namespace nk
