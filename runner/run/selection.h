// Which cases of the table a run or a listing takes, and in which order.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "runner/case/case_descriptor.h"
#include "runner/run/run_settings.h"

namespace nk {

// With `exact` the name must equal the pattern, else contain it; by bytes.
bool name_matches(std::string_view name, std::string_view pattern, bool exact);

// The cases kept by the filters, skip patterns, exclude_should_panic and
// ignored_mode, in table order. The returned copies have their ignore flag
// cleared when ignored_mode asks for ignored cases.
std::vector<CaseDescriptor> select_cases(std::span<const CaseDescriptor> table, const RunSettings& settings);

// Reorders `cases` by a permutation that depends only on `seed` and the case
// names, identical on every platform: each case gets a key hashed from the
// seed and its name, and the cases are sorted by key.
void shuffle_cases(std::vector<CaseDescriptor>& cases, std::uint64_t seed);

}  // namespace nk
