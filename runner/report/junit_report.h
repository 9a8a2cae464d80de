// The `junit` report: a JUnit XML document written whole at the end of a run.
#pragma once

#include "runner/report/report_writer.h"
#include "runner/text/output_stream.h"

namespace nk {

// A junit listing is written by the pretty writer, so this writer has no
// listing output; the cases come from the run summary at the end.
class JunitReport final : public ReportWriter {
public:
    // `show_output`: passing cases' captured text is written too.
    JunitReport(OutputStream& out, bool show_output) : out_(out), show_output_(show_output) {}

    void run_started(const RunStart& start) override;
    bool run_finished(const RunSummary& summary) override;

private:
    OutputStream& out_;
    bool show_output_;
};

}  // namespace nk
