// The id checks of the reference kiv, against an independent statement of
// the rules: an accepted agent id names one directory entry and holds no
// control character; an accepted session id holds no control character;
// an id shown in a message holds no control character and shows a plain id
// unchanged; a message id is 32 lower-case hex digits.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using nk::fuzz::require;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const bool agent_ok = !input.empty() && input.size() <= kiv::max_id_length && input != "." && input != ".." &&
                          input.find('/') == std::string_view::npos && !any_control(input);
    require(!kiv::id_problem(input).has_value() == agent_ok, "agent ids: accepted exactly when the rules allow");
    require(!kiv::session_id_problem(input).has_value() == !any_control(input),
            "session ids: accepted exactly when they hold no control character");

    const std::string shown = kiv::shown_id(input);
    require(!any_control(shown), "a shown id holds no control character");
    if (!any_control(input) && input.find('\\') == std::string_view::npos) {
        require(shown == input, "a plain id is shown unchanged");
    }

    bool hex = input.size() == kiv::message_id_length;
    for (char c : input) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    require(kiv::is_message_id(input) == hex, "message ids: exactly 32 lower-case hex digits");
    return 0;
}
