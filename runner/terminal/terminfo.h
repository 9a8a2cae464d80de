// Compiled terminfo descriptions: finding one for a terminal type, reading
// the capabilities colour needs, and expanding parameterised strings.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nk {

// The capabilities of one description that terminal colour uses. A
// capability that is absent or cancelled in the file is empty here.
struct TerminfoDescription {
    std::optional<long> colors;        // max_colors
    std::optional<std::string> setaf;  // set_a_foreground
    std::optional<std::string> setab;  // set_a_background
    std::optional<std::string> sgr0;   // exit_attribute_mode
    std::optional<std::string> sgr;    // set_attributes
    std::optional<std::string> op;     // orig_pair
};

// Decodes a compiled description in either the legacy format (16-bit
// numbers) or the extended one (32-bit numbers). Returns nothing for a
// file that is not a well-formed description; a string capability whose
// offset or terminator lies outside the string table counts as absent.
std::optional<TerminfoDescription> parse_terminfo(std::string_view bytes);

// Reads and decodes the description stored at `path`; nothing when the
// path is not a readable regular file of sane size or does not decode.
std::optional<TerminfoDescription> read_terminfo_file(const std::string& path);

// The environment values that decide where descriptions are looked for.
struct TerminfoSearchPath {
    std::optional<std::string> terminfo;       // TERMINFO
    std::optional<std::string> terminfo_dirs;  // TERMINFO_DIRS
    std::optional<std::string> home;           // HOME
};

// The path of the first existing file describing `term`. Directories are
// tried in order: TERMINFO; then either each entry of TERMINFO_DIRS (an
// empty entry meaning /usr/share/terminfo) or ~/.terminfo, /etc/terminfo,
// /lib/terminfo, /usr/share/terminfo and /boot/system/data/terminfo. In
// each existing directory the file is looked for under the type's first
// character and then under that character's code in lowercase hexadecimal.
// A type that is empty, not UTF-8 or contains '/' is never found.
std::optional<std::string> find_terminfo(std::string_view term, const TerminfoSearchPath& search);

// Expands a parameterised string with integer parameters (missing ones
// are 0), as tparm does. Returns nothing for a malformed string or when
// the result would grow beyond a few kilobytes.
std::optional<std::string> expand_parameters(std::string_view capability,
                                             std::span<const int> parameters);

// Removes padding delays ("$<5>", "$<2*/>") that terminals must not
// receive; a "$<" that does not start a valid one is kept as it is.
std::string remove_padding(std::string_view text);

}  // namespace nk
