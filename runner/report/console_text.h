// Text pieces shared by the pretty and terse console reports.
#pragma once

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/terminal/palette.h"
#include "runner/report/report_writer.h"
#include "runner/text/output_stream.h"

namespace nk {

// "1 test", "0 tests", "2 benchmarks".
std::string count_of(std::size_t count, std::string_view singular);

// "\nrunning N tests" with the shuffle seed when there is one.
std::string running_line(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed);

// "test NAME has been running for over N seconds\n".
std::string running_long_line(const CaseDescriptor& descriptor, std::chrono::seconds running_for);

// "name: type\n".
std::string listing_line(const CaseDescriptor& descriptor, std::string_view type_text);

// A summary section: heading, the output blocks of cases that wrote
// something (in list order, decoded lossily), heading again and the sorted
// names, written to `out` piece by piece.
void write_section(OutputStream& out, std::string_view heading, const std::vector<const FinishedCase*>& cases);

// "\ntest result: ok. ...; finished in 1.23s\n\n".
std::string result_line(const Palette& palette, const RunCounters& counters, Seconds duration);

}  // namespace nk
