/*
 * Finds the id of the perch a command runs for when the caller gave none, and words the error when
 * that fails. resolve_own_id searches the perch records for the session id from the environment,
 * and without a session or a match it turns to the registry file in the user's home. A session id
 * or registry id that fails its check throws IdRefused, while missing or unparsable registry data
 * gives nullopt.
 */
#include "kiv/identity.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <vector>

#include "kiv/faults.h"
#include "kiv/fs.h"
#include "kiv/ids.h"
#include "kiv/output.h"
#include "kiv/perch.h"
#include "kiv/perch_record.h"
#include "kiv/system.h"

namespace kiv {
namespace {

// Passes a usable id through and throws IdRefused for any other. The refused id is quoted through
// shown_id, so its control characters reach the error message only as escapes.
std::string checked(std::string id, std::string_view source) {
    if (auto problem = id_problem(id)) {
        throw IdRefused{"kiv: refusing id '" + shown_id(id) + "' from " + std::string(source) + ": " + *problem +
                        "\n"};
    }
    return id;
}

// The perch whose record holds the session id; a normal perch wins over a
// worker perch, then the most recently started one.
std::optional<std::string> from_session(const std::string& session) {
    auto home = ToolHome::from_environment();
    if (!home) return std::nullopt;
    std::optional<std::string> best;
    PerchRecord best_record;
    for (const std::string& id : home->perch_ids()) {
        auto record = read_record(home->perch(id));
        if (!record || record->session_id != session) continue;
        // A normal perch replaces a worker whatever their start times, and start times count only
        // between two of the same kind. The comparison is strict, so on a tie the perch listed
        // first stays.
        bool better = !best || (best_record.is_worker() && !record->is_worker()) ||
                      (best_record.is_worker() == record->is_worker() && record->started > best_record.started);
        if (better) {
            best = id;
            best_record = *record;
        }
    }
    return best;
}

std::optional<std::string> from_live_agents() {
    auto user_home = env_value("HOME");
    if (!user_home) user_home = env_value("USERPROFILE");
    if (!user_home) return std::nullopt;
    std::string path = join(join(*user_home, ".claude"), "LIVE_AGENT_IDS.json");
    auto text = read_file(path);
    if (!text) return std::nullopt;
    // The false argument turns parse exceptions off: broken JSON comes back as a discarded value
    // and ends like a missing file.
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;

    auto last = json.find("last_used");
    // A last_used of another type or an empty one is passed over, and the list decides.
    if (last != json.end() && last->is_string() && !last->get<std::string>().empty()) {
        return checked(last->get<std::string>(), path);
    }
    auto ids = json.find("ids");
    if (ids == json.end() || !ids->is_array()) return std::nullopt;
    std::vector<std::string> listed;
    for (const auto& entry : *ids) {
        if (entry.is_string() && !entry.get<std::string>().empty()) listed.push_back(entry.get<std::string>());
    }
    // Several ids leave the caller's own undecided, so none is picked. Blank and non-string
    // entries are already dropped: ["a", "", 7] gives a, but ["a", "a"] counts as two and gives
    // nothing.
    if (listed.size() != 1) return std::nullopt;
    return checked(listed[0], path);
}

}  // namespace

std::optional<std::string> session_from_environment() {
    auto session = env_value("KIV_SESSION_ID");
    if (!session) return std::nullopt;
    if (auto problem = session_id_problem(*session)) {
        throw IdRefused{"kiv: refusing session id '" + shown_id(*session) + "' from KIV_SESSION_ID: " + *problem +
                        "\n"};
    }
    return session;
}

std::optional<std::string> resolve_own_id() {
    if (auto session = session_from_environment()) {
        if (auto id = from_session(*session)) return id;
    }
    return from_live_agents();
}

int resolution_error(std::string_view example, bool mention_send) {
    std::string text = "kiv: Could not determine your perch: give your own id on the command line (" +
                       std::string(example) + ")";
    KIV_FAULT_IF("deliver_no_hint") { mention_send = false; }
    if (mention_send) text += ", or queue the message with kiv send TARGET YOUR_ID";
    text += ", or set KIV_SESSION_ID to the session id of your perch.\n";

    int status = 1;
    bool to_stdout_only = false;
    KIV_FAULT_IF("resolve_exit_2") { status = 2; }
    KIV_FAULT_IF("resolve_stdout") { to_stdout_only = true; }
    KIV_FAULT_IF("resolve_lowercase") {
        // The unsigned char parameter matters: std::tolower is undefined for the negative values a
        // signed char would pass for non-ASCII bytes.
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    if (to_stdout_only) {
        (void)to_stdout(text);
    } else {
        to_stderr(text);
    }
    return status;
}

}  // namespace kiv
