/*
 * Converts between a perch's info.json and a PerchRecord. Reading is lenient: members are copied
 * one by one, so a missing or mistyped one leaves just its own field at the default. Writing
 * builds the whole object from the struct, so a member that PerchRecord does not know is lost once
 * a record read here is written back.
 */
#include "kiv/perch_record.h"

#include <ctime>
#include <nlohmann/json.hpp>

#include "kiv/fs.h"
#include "kiv/identity.h"
#include "kiv/system.h"

namespace kiv {
namespace {

// Leaves `into` untouched unless the JSON type fits T: a pid stored as "12" or 12.0 is ignored, 12
// is taken.
template <typename T>
void take(const nlohmann::json& object, const char* key, T& into) {
    auto it = object.find(key);
    if (it == object.end()) return;
    if constexpr (std::is_same_v<T, std::string>) {
        if (it->is_string()) into = it->template get<std::string>();
    } else {
        if (it->is_number_integer()) into = it->template get<T>();
    }
}

}  // namespace

std::optional<PerchRecord> read_record(const Perch& perch) {
    auto text = read_file_at(perch.handle(), "info.json", perch.shown("info.json"));
    if (!text) return std::nullopt;
    // The false turns off exceptions, so malformed text yields a discarded value, tested next.
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    PerchRecord record;
    take(json, "kiv_id", record.kiv_id);
    take(json, "pid", record.pid);
    take(json, "mode", record.mode);
    take(json, "started", record.started);
    take(json, "session_id", record.session_id);
    take(json, "state", record.state);
    return record;
}

void write_record(const Perch& perch, const PerchRecord& record) {
    // ordered_json keeps the order of insertion; plain json would sort the members by name.
    nlohmann::ordered_json json;
    json["kiv_id"] = record.kiv_id;
    json["pid"] = record.pid;
    json["mode"] = record.mode;
    json["started"] = record.started;
    json["session_id"] = record.session_id;
    json["state"] = record.state;
    // Ids are arbitrary bytes; text that is not UTF-8 is stored with
    // replacement characters rather than refused.
    write_file_atomic_at(perch.handle(), "info.json", json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                         perch.shown("info.json"), 0600, false);
}

PerchRecord fresh_record(const std::string& id) {
    // mode and state keep the struct's defaults, "listen" and "ready".
    PerchRecord record;
    record.kiv_id = id;
    record.pid = process_id();
    record.started = utc_now();
    record.session_id = session_from_environment().value_or("");
    return record;
}

std::string utc_now() {
    std::time_t now = std::time(nullptr);
    std::tm tm = utc_time(now);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace kiv
