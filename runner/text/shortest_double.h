// Durations in the reports' number form.
#pragma once

#include <string>

namespace nk {

// `value` in the shortest decimal form that reads back to the same double,
// in plain digits: no exponent, no trailing zeros, "0" for zero (for
// example "0.012345", "1.5", "100000000000000000000000" for 1e23).
// `value` must be finite.
std::string shortest_decimal(double value);

}  // namespace nk
