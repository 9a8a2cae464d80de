// Terminal colour for the console reports: whether colour is on and the
// escape sequences that set a foreground colour and reset attributes.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "runner/terminal/terminfo.h"

namespace nk {

// Whether to colour: the --color choice.
enum class ColorMode { automatic, always, never };

// Colours of the standard eight-colour palette that the reports use.
enum class Colour { red = 1, green = 2, yellow = 3 };

// The environment variables that colour depends on.
struct TerminalEnvironment {
    std::optional<std::string> term;           // TERM
    std::optional<std::string> terminfo;       // TERMINFO
    std::optional<std::string> terminfo_dirs;  // TERMINFO_DIRS
    std::optional<std::string> home;           // HOME
    std::optional<std::string> msyscon;        // MSYSCON

    // Reads the process environment (without changing it).
    static TerminalEnvironment from_process();
};

class Palette {
public:
    // No colour: words are written without escape codes.
    Palette() = default;

    // Colour is wanted with `always`, or with `automatic` when capture is
    // on and standard output is a terminal. The sequences come from the
    // description of TERM (or the built-in one used when TERM names none
    // and MSYSCON is "mintty.exe"); without one there is no colour.
    static Palette from_environment(ColorMode mode, bool capture, bool stdout_is_tty);
    static Palette from_environment(ColorMode mode, bool capture, bool stdout_is_tty,
                                    const TerminalEnvironment& environment);

    // Colour on, with the sequences of `description`. A colour is set only
    // when the description has setaf, setab and a colour count above the
    // colour's number; reset uses sgr0, else sgr with all parameters 0,
    // else op, else nothing.
    static Palette from_description(const TerminfoDescription& description);

    // The eight-colour ANSI description used for mintty.
    static TerminfoDescription mintty_description();

    bool enabled() const { return enabled_; }
    const std::string& set_foreground(Colour colour) const {
        return foreground_[static_cast<std::size_t>(colour)];
    }
    const std::string& reset() const { return reset_; }

    // `text` wrapped in the colour and reset sequences when colour is on,
    // else `text` alone.
    std::string paint(Colour colour, std::string_view text) const;

private:
    bool enabled_ = false;
    std::array<std::string, 4> foreground_{};  // indexed by colour number
    std::string reset_;
};

}  // namespace nk
