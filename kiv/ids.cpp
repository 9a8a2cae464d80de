#include "kiv/ids.h"

#include <algorithm>

#include "kiv/fs.h"

namespace kiv {
namespace {

bool is_control(char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

bool has_control(std::string_view text) { return std::any_of(text.begin(), text.end(), is_control); }

}  // namespace

std::optional<std::string> id_problem(std::string_view id) {
    if (id.empty()) return "an id must not be empty";
    if (id == "." || id == "..") return "an id must not be '.' or '..'";
    if (id.find('/') != std::string_view::npos) return "an id must not contain '/'";
    if (id.find('\0') != std::string_view::npos) return "an id must not contain a NUL byte";
    if (has_control(id)) return "an id must not contain control characters (line ends, tabs, escapes)";
    if (id.size() > max_id_length) {
        return "an id must not be longer than " + std::to_string(max_id_length) + " bytes";
    }
    return std::nullopt;
}

std::optional<std::string> session_id_problem(std::string_view session) {
    if (has_control(session)) return "a session id must not contain control characters (line ends, tabs, escapes)";
    return std::nullopt;
}

std::string shown_id(std::string_view id) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (char c : id) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (is_control(c)) {
            out += "\\x";
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 15]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool is_message_id(std::string_view id) {
    return id.size() == message_id_length && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string new_message_id() { return random_hex(message_id_length / 2); }

}  // namespace kiv
