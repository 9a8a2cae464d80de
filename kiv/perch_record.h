// The perch record, info.json: one JSON object with the members kiv_id, pid,
// mode, started, session_id and state, in that order. State "working" marks
// a worker perch; "listener" a perch whose listener was started; "ready" a
// registered perch without listener.
#pragma once

#include <optional>
#include <string>

#include "kiv/perch.h"

namespace kiv {

struct PerchRecord {
    std::string kiv_id;
    long long pid = 0;
    std::string mode = "listen";
    std::string started;  // UTC, e.g. 2026-01-01T00:00:00Z
    std::string session_id;
    std::string state = "ready";

    bool is_worker() const { return state == "working"; }
};

// The record of a perch; nullopt when absent or not a JSON object. Members
// of an unexpected type keep their defaults.
std::optional<PerchRecord> read_record(const Perch& perch);

// Replaces the record atomically.
void write_record(const Perch& perch, const PerchRecord& record);

// A record for a newly registered perch, owned by this process, with the
// session id from KIV_SESSION_ID (empty when unset).
PerchRecord fresh_record(const std::string& id);

// The current time as 2026-01-01T00:00:00Z.
std::string utc_now();

}  // namespace kiv
