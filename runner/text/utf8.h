// Lossy UTF-8 decoding of raw bytes (captured output, file contents).
#pragma once

#include <string>
#include <string_view>

namespace nk {

// Returns `bytes` as valid UTF-8: well-formed sequences are copied as they
// are and every maximal ill-formed subpart becomes one U+FFFD (EF BF BD),
// the substitution practice recommended by the Unicode standard.
std::string lossy_utf8(std::string_view bytes);

}  // namespace nk
