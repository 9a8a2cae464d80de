/*
 * Assembles one JSON object as text. Each typed method turns its value into finished JSON and
 * passes it to member(), which adds key and separator and returns the line for chaining.
 */
#include "runner/report/json_builder.h"

#include "runner/text/escape.h"
#include "runner/text/shortest_double.h"

namespace nk {
namespace {

// Appended piece by piece: g++ 12 at -O3 takes "\"" + text for an
// overlapping copy (a false -Wrestrict).
std::string quoted(std::string_view text) {
    std::string json;
    json.reserve(text.size() + 2);
    json += '"';
    json += text;
    json += '"';
    return json;
}

}  // namespace

// Adds quotes but no escaping, which holds only while spelling() yields plain words.
JsonLine& JsonLine::word(FixedName key, JsonWord value) { return member(key, quoted(spelling(value))); }

JsonLine& JsonLine::string(FixedName key, std::string_view value) { return member(key, quoted(json_escape(value))); }

JsonLine& JsonLine::number(FixedName key, std::uint64_t value) { return member(key, std::to_string(value)); }

JsonLine& JsonLine::seconds(FixedName key, Seconds value) { return member(key, shortest_decimal(value.count())); }

JsonLine& JsonLine::flag(FixedName key, bool value) { return member(key, value ? "true" : "false"); }

JsonLine& JsonLine::member(FixedName key, std::string_view json_value) {
    // A size of 1 means only the opening brace is there, so the first member gets a space and
    // later ones a comma.
    line_ += line_.size() == 1 ? " " : ", ";
    line_ += '"';
    line_ += key.text;
    line_ += "\": ";
    line_ += json_value;
    return *this;
}

}  // namespace nk
