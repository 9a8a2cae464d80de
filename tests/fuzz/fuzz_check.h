// Helpers shared by the fuzz targets: a property check that turns a broken
// property into a crash the fuzzer records, and an independent UTF-8
// validator (the targets must not check the code under test with itself).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace nk::fuzz {

// Names the broken property on standard error and aborts, so that the
// fuzzer stores the input and the run fails.
[[noreturn]] inline void broken(const char* property) {
    std::fprintf(stderr, "fuzz property broken: %s\n", property);
    std::abort();
}

inline void require(bool holds, const char* property) {
    if (!holds) broken(property);
}

// Calls `on_code_point` for each scalar value of `text` and returns true
// when `text` is well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF); stops at the first ill-formed byte.
template <typename F>
bool for_each_code_point(std::string_view text, F&& on_code_point) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length;
        std::uint32_t code;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        on_code_point(code);
        i += length;
    }
    return true;
}

inline bool valid_utf8(std::string_view text) {
    return for_each_code_point(text, [](std::uint32_t) {});
}

}  // namespace nk::fuzz
