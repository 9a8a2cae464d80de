// Agent ids name perch directories, so an id that could change what a path
// means is refused before anything is touched.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kiv {

inline constexpr std::size_t max_id_length = 128;

// Why `id` cannot name a perch, or nullopt when it can.
std::optional<std::string> id_problem(std::string_view id);

}  // namespace kiv
