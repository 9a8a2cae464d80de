// Fixed-point decimal text: "0.523", "4.17".
#pragma once

#include <string>

namespace nk {

// `value` rounded to the nearest number with `decimals` decimals (0 to 17),
// in plain fixed notation with no exponent. Every finite double fits, so the
// conversion cannot fail; infinities and NaN come out as "inf" and "nan".
std::string fixed_decimals(double value, int decimals);

}  // namespace nk
