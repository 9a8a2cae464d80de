// The closed set of words the json report writes without escaping.
#pragma once

#include <string_view>

namespace nk {

enum class JsonWord { suite, test, discovery, discovered, completed, started, timeout, ok, failed, ignored,
                      time_limit_exceeded };

// The result is put between quotes without escaping, so a spelling must not contain a quote,
// backslash or control character. It need not match the enumerator: time_limit_exceeded is spelled
// with spaces.
constexpr std::string_view spelling(JsonWord word) {
    switch (word) {
        case JsonWord::suite: return "suite";
        case JsonWord::test: return "test";
        case JsonWord::discovery: return "discovery";
        case JsonWord::discovered: return "discovered";
        case JsonWord::completed: return "completed";
        case JsonWord::started: return "started";
        case JsonWord::timeout: return "timeout";
        case JsonWord::ok: return "ok";
        case JsonWord::failed: return "failed";
        case JsonWord::ignored: return "ignored";
        case JsonWord::time_limit_exceeded: return "time limit exceeded";
    }
    // Reached only by a value outside the enumerators, since the switch returns for each of them.
    return "failed";
}

}  // namespace nk
