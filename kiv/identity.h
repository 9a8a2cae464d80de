// Working out the caller's own perch when the command line leaves it out:
// first the perch whose record holds KIV_SESSION_ID, then the agent host's
// registry ~/.claude/LIVE_AGENT_IDS.json (its last_used id, else its only id).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kiv/error.h"

namespace kiv {

// KIV_SESSION_ID; nullopt when unset or empty. One that holds a control
// character raises IdRefused.
std::optional<std::string> session_from_environment();

// The caller's own id, or nullopt when nothing names it.
std::optional<std::string> resolve_own_id();

// Prints why the own id could not be found and how to give it, and returns
// the exit status (1). `example` shows the command with the id given.
int resolution_error(std::string_view example, bool mention_send = false);

}  // namespace kiv
