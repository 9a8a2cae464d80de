// Agent ids name perch directories and are printed one per line, so an id
// that could change what a path means, or what a line of output says, is
// refused before anything is touched. Message ids are chosen by senders and
// come back from peers and from disk, so they are checked too.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kiv {

inline constexpr std::size_t max_id_length = 128;

// Why `id` cannot name a perch, or nullopt when it can.
std::optional<std::string> id_problem(std::string_view id);

// Why a session id (KIV_SESSION_ID) cannot be used, or nullopt when it can.
// It names no path, so only what could change a line of output is refused:
// text that is not valid UTF-8, control characters (C0, DEL and C1) and
// bidirectional embeddings, overrides and isolates. Agent ids are refused
// for the same.
std::optional<std::string> session_id_problem(std::string_view session);

// The id as it may be shown inside a message: control characters, bytes
// that are not UTF-8 and the backslash written as escapes (\n, \t, \x1b,
// \xff, \u202e, \\), everything else as is.
std::string shown_id(std::string_view id);

// A message id: 128 random bits as 32 lower-case hex digits.
inline constexpr std::size_t message_id_length = 32;
bool is_message_id(std::string_view id);

// A fresh message id.
std::string new_message_id();

}  // namespace kiv
