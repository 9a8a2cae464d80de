// The parameterised-string evaluator and the padding remover. The input is
// the capability string, a NUL, then up to nine parameters as 32-bit
// little-endian integers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runner/terminal/terminfo.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using nk::fuzz::require;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    // Without a NUL, nul is npos and substr takes the whole input, so the capability is evaluated
    // with no parameters.
    const std::string_view capability = input.substr(0, nul);
    std::vector<int> parameters;
    if (nul != std::string_view::npos) {
        std::string_view rest = input.substr(nul + 1);
        // Stops at nine parameters or when fewer than four bytes remain; leftover bytes are
        // ignored.
        while (rest.size() >= 4 && parameters.size() < 9) {
            std::uint32_t value = 0;
            for (std::size_t i = 0; i < 4; ++i) {
                // The cast to unsigned char comes first because a negative char would otherwise
                // spread its sign over the higher bytes. The bytes 2c 01 00 00 give 0x2c + 0x100 =
                // 300.
                value |= static_cast<std::uint32_t>(static_cast<unsigned char>(rest[i])) << (8 * i);
            }
            // Values above 0x7fffffff turn negative: ff ff ff ff becomes -1, so negative
            // parameters are covered.
            parameters.push_back(static_cast<int>(value));
            rest.remove_prefix(4);
        }
    }

    const auto expanded = nk::expand_parameters(capability, parameters);
    if (expanded) {
        require(expanded->size() <= 8192, "expansion stays within a few kilobytes");
        require(nk::expand_parameters(capability, parameters) == expanded, "expansion is deterministic");
    }
    // Longer strings without % are left out: for them this check demands neither success nor
    // failure.
    if (capability.find('%') == std::string_view::npos && capability.size() <= 4096) {
        require(expanded && *expanded == capability, "a string without % expands to itself");
    }

    const std::string unpadded = nk::remove_padding(capability);
    require(unpadded.size() <= capability.size(), "removing padding never adds bytes");
    if (capability.find("$<") == std::string_view::npos) {
        require(unpadded == capability, "a string without \"$<\" keeps every byte");
    }
    return 0;
}
