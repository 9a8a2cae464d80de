/*
 * Decides whether reports are coloured and prepares the escape sequences for it. The colour mode
 * and terminal state are settled first; then the terminal's description is looked up, and its
 * capabilities are expanded once into ready strings. Painting afterwards just joins those strings
 * around the text. A lookup that finds no description gives the default palette, which adds
 * nothing.
 */
#include "runner/terminal/palette.h"

#include <cstdlib>
#include <unistd.h>

namespace nk {

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<TerminfoDescription> description_for(const TerminalEnvironment& environment) {
    // Without TERM even the mintty fallback is not reached.
    if (!environment.term) return std::nullopt;
    const TerminfoSearchPath search{environment.terminfo, environment.terminfo_dirs,
                                    environment.home};
    // A file that is found but cannot be read or parsed falls through to the MSYSCON test, as a
    // missing one does.
    if (const auto path = find_terminfo(*environment.term, search)) {
        if (auto description = read_terminfo_file(*path)) return description;
    }
    if (environment.msyscon == "mintty.exe") return Palette::mintty_description();
    return std::nullopt;
}

// A capability that fails to expand becomes an empty string, so colour stays on but that sequence
// writes nothing.
std::string expand(const std::string& capability, int parameter) {
    const int parameters[9] = {parameter, 0, 0, 0, 0, 0, 0, 0, 0};
    const auto expanded = expand_parameters(capability, parameters);
    // Padding goes after expansion, so a delay whose digits come from a parameter is recognised
    // too.
    return expanded ? remove_padding(*expanded) : std::string();
}

}  // namespace

TerminalEnvironment TerminalEnvironment::from_process() {
    return {variable("TERM"), variable("TERMINFO"), variable("TERMINFO_DIRS"), variable("HOME"),
            variable("MSYSCON")};
}

Palette Palette::from_environment(ColorMode mode, bool capture, bool stdout_is_tty) {
    // The environment is read only when colour is wanted at all.
    if (mode == ColorMode::never || (mode == ColorMode::automatic && !(capture && stdout_is_tty))) {
        return Palette{};
    }
    return from_environment(mode, capture, stdout_is_tty, TerminalEnvironment::from_process());
}

Palette Palette::from_environment(ColorMode mode, bool capture, bool stdout_is_tty,
                                  const TerminalEnvironment& environment) {
    const bool wanted =
        mode == ColorMode::always || (mode == ColorMode::automatic && capture && stdout_is_tty);
    if (!wanted) return Palette{};
    const auto description = description_for(environment);
    if (!description) return Palette{};
    return from_description(*description);
}

Palette Palette::from_description(const TerminfoDescription& description) {
    Palette palette;
    palette.enabled_ = true;
    // A count of 0 leaves every foreground empty. With a count of 2, red (1) is set, but green (2)
    // and yellow (3) are not.
    const long colors =
        description.setaf && description.setab && description.colors ? *description.colors : 0;
    for (const Colour colour : {Colour::red, Colour::green, Colour::yellow}) {
        const int number = static_cast<int>(colour);
        if (number < colors) {
            // With setaf ESC[3%p1%dm, red gives ESC[31m.
            palette.foreground_[static_cast<std::size_t>(number)] = expand(*description.setaf, number);
        }
    }
    // The first capability present wins, even when it expands to nothing.
    for (const auto* reset : {&description.sgr0, &description.sgr, &description.op}) {
        if (*reset) {
            palette.reset_ = expand(**reset, 0);
            break;
        }
    }
    return palette;
}

TerminfoDescription Palette::mintty_description() {
    TerminfoDescription description;
    description.colors = 8;
    description.setaf = "\x1b[3%p1%dm";
    description.setab = "\x1b[4%p1%dm";
    description.sgr0 = "\x1b[0m";
    return description;
}

std::string Palette::paint(Colour colour, std::string_view text) const {
    if (!enabled_) return std::string(text);
    std::string out = set_foreground(colour);
    out.append(text);
    out.append(reset_);
    return out;
}

}  // namespace nk
