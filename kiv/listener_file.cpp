/*
 * Keeps two things apart in a perch: listener.json says where to connect, and the lock on
 * listener.lock says whether a listener is there. Publishing, withdrawing and reading touch the
 * record without looking at the lock; live_listener joins the two. A malformed record counts as no
 * record, while a lock file that exists but cannot be opened or examined raises an error.
 */
#include "kiv/listener_file.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

namespace kiv {

std::optional<ListenerInfo> read_listener(const Perch& perch) {
    if (!perch.exists()) return std::nullopt;
    auto text = read_file_at(perch.handle(), "listener.json", perch.shown("listener.json"));
    if (!text) return std::nullopt;
    // The false turns parse exceptions off: broken text gives a discarded value, which the next
    // check rejects.
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    auto port = json.find("port");
    auto secret = json.find("secret");
    auto pid = json.find("pid");
    // Types are checked before get, which would throw on a mismatch. A port written as "40123" in
    // quotes is refused.
    if (port == json.end() || !port->is_number_integer() || secret == json.end() ||
        !secret->is_string() || pid == json.end() || !pid->is_number_integer()) {
        return std::nullopt;
    }
    ListenerInfo info;
    info.port = port->get<int>();
    info.secret = secret->get<std::string>();
    info.pid = pid->get<long long>();
    // Ports 1 and 65535 pass; 0 and 65536 do not.
    if (info.port <= 0 || info.port > 65535) return std::nullopt;
    return info;
}

std::optional<ListenerInfo> live_listener(const Perch& perch) {
    auto info = read_listener(perch);
    // Without a usable record the lock file is not opened, so its errors cannot arise here.
    if (!info || !listener_running(perch)) return std::nullopt;
    return info;
}

bool listener_running(const Perch& perch) {
    const std::string lock_file = perch.shown("listener.lock");
    Fd fd = open_at(perch.handle(), "listener.lock", Access::read, lock_file);
    if (!fd) {
        int err = last_error();
        // try_lock_listener creates the file before locking it, so no file means no holder. Other
        // errors must not pass for "none runs".
        if (is_missing(err)) return false;
        throw_error("cannot open " + lock_file, err);
    }
    auto held = lock_held_elsewhere(fd);
    if (!held) throw_error("cannot examine the lock " + lock_file, last_error());
    return *held;
}

void publish_listener(const Perch& perch, const ListenerInfo& info) {
    // Keeps the keys in the order they are added; read_listener finds them by name.
    nlohmann::ordered_json json;
    json["port"] = info.port;
    json["secret"] = info.secret;
    json["pid"] = info.pid;
    // Worthless after a crash (the listener is gone with it), so not synced.
    write_file_atomic_at(perch.handle(), "listener.json", json.dump(), perch.shown("listener.json"), 0600, false);
}

void withdraw_listener(const Perch& perch) {
    remove_file_at(perch.handle(), "listener.json", perch.shown("listener.json"));
}

Fd try_lock_listener(const Perch& perch) {
    const std::string lock_file = perch.shown("listener.lock");
    Fd fd = open_at(perch.handle(), "listener.lock", Access::read_write_create, lock_file);
    if (!fd) throw_error("cannot open " + lock_file, last_error());
    // Another kiv (cleanup-session) may hold the lock for a moment only to
    // see whether a listener runs; a few short retries ride that out.
    for (int attempt = 0; attempt < 20; ++attempt) {
        switch (try_lock(fd)) {
            case LockTry::taken:
                // The lock lives in this descriptor, so the caller must keep it open for as long
                // as it listens.
                return fd;
            case LockTry::busy:
                break;
            case LockTry::failed:
                throw_error("cannot lock " + lock_file, last_error());
        }
        // A lock that stays busy costs 20 sleeps of 2 ms, at least 40 ms in all.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return Fd();
}

}  // namespace kiv
