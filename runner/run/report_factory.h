// Picks the report writer for a run or a listing.
#pragma once

#include <memory>

#include "runner/text/output_stream.h"
#include "runner/report/report_writer.h"
#include "runner/run/run_settings.h"

namespace nk {

// A listing in the junit format uses the pretty writer.
std::unique_ptr<ReportWriter> make_report_writer(const RunSettings& settings, bool multi_worker, bool listing,
                                                 OutputStream& out);

}  // namespace nk
