// A name written into a report as it is: a JSON member key or an XML
// element or attribute name. It can only be made from a string literal at
// compile time, so no text from a case or the command line can become one.
#pragma once

#include <string_view>

namespace nk {

struct FixedName {
    consteval FixedName(const char* name) : text(name) {}  // NOLINT: literals convert implicitly
    std::string_view text;
};

}  // namespace nk
