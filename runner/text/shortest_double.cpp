#include "runner/text/shortest_double.h"

#include <charconv>
#include <string_view>

namespace nk {

std::string shortest_decimal(double value) {
    // The scientific form carries the fewest significant digits that read
    // back to `value`; they are then placed around the decimal point.
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (ec != std::errc{}) return "0";  // cannot happen: 64 bytes hold any double
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));

    std::string result;
    if (!text.empty() && text.front() == '-') {
        result.push_back('-');
        text.remove_prefix(1);
    }
    const std::size_t e_pos = text.find('e');
    if (e_pos == std::string_view::npos) return std::string(text);  // "inf" or "nan"

    std::string digits;
    for (char c : text.substr(0, e_pos))
        if (c != '.') digits.push_back(c);
    int exponent = 0;
    std::string_view exp_text = text.substr(e_pos + 1);
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    // The digits before the decimal point: exponent + 1 of them.
    const long point = static_cast<long>(exponent) + 1;
    const long count = static_cast<long>(digits.size());
    if (point <= 0) {
        result += "0.";
        result.append(static_cast<std::size_t>(-point), '0');
        result += digits;
    } else if (point >= count) {
        result += digits;
        result.append(static_cast<std::size_t>(point - count), '0');
    } else {
        result.append(digits, 0, static_cast<std::size_t>(point));
        result.push_back('.');
        result.append(digits, static_cast<std::size_t>(point), std::string::npos);
    }
    return result;
}

}  // namespace nk
