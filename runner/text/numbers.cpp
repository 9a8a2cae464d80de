#include "runner/text/numbers.h"

#include <limits>

namespace nk {

ParsedNumber parse_decimal(std::string_view text) {
    if (text.empty()) return NumberError::empty;
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    // A lone "+" has no digit at all: that is a bad digit, not an empty text.
    if (digits.empty()) return NumberError::invalid_digit;
    // Any stray character makes the text no number, however long it is.
    for (char c : digits) {
        if (c < '0' || c > '9') return NumberError::invalid_digit;
    }
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10) return NumberError::too_large;
        value = value * 10 + digit;
    }
    return value;
}

std::string_view number_error_reason(NumberError error) {
    switch (error) {
        case NumberError::empty: return "cannot parse integer from empty string";
        case NumberError::invalid_digit: return "invalid digit found in string";
        case NumberError::too_large: return "number too large to fit in target type";
    }
    return "invalid digit found in string";
}

}  // namespace nk
