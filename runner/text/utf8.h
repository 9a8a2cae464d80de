// UTF-8: decoding one code point, validity, lossy decoding and counting
// characters. Every place that reads UTF-8 uses these, so one rule decides
// what is well-formed: no overlong forms, no surrogates, nothing above
// U+10FFFF.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nk {

// What starts a non-empty byte string: a well-formed sequence with its code
// point, or a maximal ill-formed subpart (the longest prefix that could
// still start a well-formed sequence, at least one byte) without one.
struct Utf8Unit {
    std::size_t length;
    std::optional<char32_t> code;
};

// Decodes the unit at the start of `bytes`, which must not be empty.
Utf8Unit decode_utf8(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 throughout.
bool is_valid_utf8(std::string_view bytes);

// Returns `bytes` as valid UTF-8: well-formed sequences are copied as they
// are and every maximal ill-formed subpart becomes one U+FFFD (EF BF BD),
// the substitution practice recommended by the Unicode standard.
std::string lossy_utf8(std::string_view bytes);

// Where to cut `bytes` at or near `at` (at most bytes.size()) so that no
// character is split: the start of the character holding byte `at`,
// looking back (cut_before) or on (cut_after) over at most three
// continuation bytes, the most a well-formed character has; in ill-formed
// bytes the cut may fall anywhere.
std::size_t cut_before(std::string_view bytes, std::size_t at);
std::size_t cut_after(std::string_view bytes, std::size_t at);

// Characters, not bytes: the number of characters lossy_utf8(bytes) holds.
std::size_t count_characters(std::string_view bytes);

}  // namespace nk
