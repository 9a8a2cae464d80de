#include "kiv/ids.h"

namespace kiv {

std::optional<std::string> id_problem(std::string_view id) {
    if (id.empty()) return "an id must not be empty";
    if (id == "." || id == "..") return "an id must not be '.' or '..'";
    if (id.find('/') != std::string_view::npos) return "an id must not contain '/'";
    if (id.find('\0') != std::string_view::npos) return "an id must not contain a NUL byte";
    if (id.size() > max_id_length) {
        return "an id must not be longer than " + std::to_string(max_id_length) + " bytes";
    }
    return std::nullopt;
}

}  // namespace kiv
