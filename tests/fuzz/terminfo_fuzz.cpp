// The compiled terminfo reader, fed whole files: it must never read outside
// the bytes, and whatever it accepts must be safe to build colours from.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runner/terminal/palette.h"
#include "runner/terminal/terminfo.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using nk::fuzz::require;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto description = nk::parse_terminfo(input);
    if (!description) return 0;

    require(!description->colors || *description->colors >= 0, "colour count is absent or not negative");
    for (const auto* capability : {&description->setaf, &description->setab, &description->sgr0,
                                   &description->sgr, &description->op}) {
        if (!*capability) continue;
        require((*capability)->find('\0') == std::string::npos, "a string capability ends at its NUL");
        require((*capability)->size() < size, "a string capability lies inside the file");
    }

    // What the console reports do with a description: expand the colour
    // and reset sequences.
    const nk::Palette palette = nk::Palette::from_description(*description);
    require(palette.enabled(), "a palette from a description is on");
    const std::string painted = palette.paint(nk::Colour::green, "ok");
    require(painted.find("ok") != std::string::npos, "the painted word is kept");
    require(painted.size() <= 3 * 8192, "colour sequences stay small");
    return 0;
}
