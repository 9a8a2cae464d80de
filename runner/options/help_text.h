// The help screen: usage line, the option rows and the closing paragraphs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nk {

// The whole screen for a program invoked as `program`.
std::string help_screen(std::string_view program);

// Splits each line of `text` into words at runs of white space and packs
// the words into lines of at most `width` characters; every line of `text`
// starts a new output line and empty lines are dropped. A word longer than
// `width` gets a line of its own.
std::vector<std::string> reflow(std::string_view text, std::size_t width);

}  // namespace nk
