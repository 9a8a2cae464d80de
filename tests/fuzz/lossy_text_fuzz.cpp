// Lossy UTF-8 decoding of captured output: any bytes come out as valid
// UTF-8, valid text comes out unchanged, and ASCII is never lost.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runner/text/utf8.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

std::string ascii_only(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x80) out.push_back(c);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using nk::fuzz::require;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string output = nk::lossy_utf8(input);

    require(nk::fuzz::valid_utf8(output), "output is valid UTF-8");
    if (nk::fuzz::valid_utf8(input)) require(output == input, "valid input comes back unchanged");
    // Each U+FFFD stands for at least one input byte.
    require(output.size() <= 3 * input.size(), "output at most three bytes per input byte");
    // An ASCII byte never belongs to an ill-formed subpart, so every one of
    // them survives, in order.
    require(ascii_only(output) == ascii_only(input), "ASCII bytes kept in order");
    return 0;
}
