// The run log: a plain text file with one line per result or listed case.
// It is one more report writer; the run control puts it beside the report
// behind a fan-out.
#pragma once

#include <string>

#include "runner/case/case_descriptor.h"
#include "runner/report/report_writer.h"

namespace nk {

class RunLog final : public ReportWriter {
public:
    // Creates or truncates the file at `path`; throws IoError with the
    // system's description of the error when it cannot.
    static RunLog create(const std::string& path);

    RunLog(RunLog&& other) noexcept;
    RunLog& operator=(RunLog&& other) noexcept;
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;
    ~RunLog() override;

    // "test <name>\n".
    void case_listed(const CaseDescriptor& descriptor, std::string_view type_text) override;
    // "<result text> <name>[ <d.ddds>]\n", the duration only when measured.
    void case_finished(const FinishedCase& finished, const RunCounters& counters) override;

private:
    explicit RunLog(int fd) : fd_(fd) {}
    // Writes the whole line at once; throws IoError.
    void write_line(std::string_view line);

    int fd_ = -1;
};

}  // namespace nk
