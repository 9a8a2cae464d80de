// The id checks of the reference kiv, against an independent statement of
// the rules: an accepted agent id names one directory entry, is UTF-8 and
// holds no control character (C0, DEL, C1) and no bidirectional
// embedding, override or isolate; an accepted session id is the same but
// for the directory rules; an id shown in a message is UTF-8 without any
// of those and shows a plain id unchanged; a message id is 32 lower-case
// hex digits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kiv/ids.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

bool control(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

bool any_control(std::string_view text) {
    for (char c : text) {
        if (control(c)) return true;
    }
    return false;
}

// Well-formed UTF-8 with no C1 control and no bidirectional formatting
// character (U+202A..U+202E, U+2066..U+2069).
bool shows_as_written(std::string_view text) {
    bool hidden = false;
    bool valid = nk::fuzz::for_each_code_point(text, [&](std::uint32_t code) {
        hidden = hidden || (code >= 0x80 && code <= 0x9f) || (code >= 0x202a && code <= 0x202e) ||
                 (code >= 0x2066 && code <= 0x2069);
    });
    return valid && !hidden;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using nk::fuzz::require;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const bool plain = !any_control(input) && shows_as_written(input);
    const bool agent_ok = !input.empty() && input.size() <= kiv::max_id_length && input != "." && input != ".." &&
                          input.find('/') == std::string_view::npos && plain;
    require(!kiv::id_problem(input).has_value() == agent_ok, "agent ids: accepted exactly when the rules allow");
    require(!kiv::session_id_problem(input).has_value() == plain,
            "session ids: accepted exactly when UTF-8 without control or bidirectional characters");

    const std::string shown = kiv::shown_id(input);
    require(!any_control(shown) && shows_as_written(shown), "a shown id acts on no terminal");
    if (plain && input.find('\\') == std::string_view::npos) {
        require(shown == input, "a plain id is shown unchanged");
    }

    bool hex = input.size() == kiv::message_id_length;
    for (char c : input) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    require(kiv::is_message_id(input) == hex, "message ids: exactly 32 lower-case hex digits");
    return 0;
}
