/*
 * Reads kiv's two waiting times from the environment afresh at each call, falling back to a
 * built-in default.
 */
#include "kiv/timeouts.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace kiv {
namespace {

constexpr int max_timeout_ms = 600'000;

int from_environment(const char* name, int fallback) {
    const char* value = std::getenv(name);
    if (value == nullptr) return fallback;
    std::string_view text = value;
    int ms = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
    // The end check refuses trailing text: "500ms" parses as 500 but stops early, so the fallback
    // is used. Empty or overflowing text sets ec.
    if (ec != std::errc() || end != text.data() + text.size() || ms < 1 || ms > max_timeout_ms) return fallback;
    return ms;
}

}  // namespace

int ack_timeout_ms() { return from_environment("KIV_ACK_TIMEOUT_MS", 10'000); }

int auth_timeout_ms() { return from_environment("KIV_AUTH_TIMEOUT_MS", 1'000); }

}  // namespace kiv
