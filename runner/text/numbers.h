// The decimal number rule shared by number arguments and number variables.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

namespace nk {

enum class NumberError { empty, invalid_digit, too_large };

// Decimal digits with an optional leading "+"; no blanks, no "-".
using ParsedNumber = std::variant<std::uint64_t, NumberError>;
ParsedNumber parse_decimal(std::string_view text);

// The reason shown after "(error: " when a number is refused.
std::string_view number_error_reason(NumberError error);

}  // namespace nk
