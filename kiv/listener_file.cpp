#include "kiv/listener_file.h"

#include <fcntl.h>
#include <time.h>

#include <cerrno>
#include <nlohmann/json.hpp>

namespace kiv {

std::optional<ListenerInfo> read_listener(const Perch& perch) {
    if (!perch.exists()) return std::nullopt;
    auto text = read_file_at(perch.fd(), "listener.json", perch.shown("listener.json"));
    if (!text) return std::nullopt;
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    auto port = json.find("port");
    auto secret = json.find("secret");
    auto pid = json.find("pid");
    if (port == json.end() || !port->is_number_integer() || secret == json.end() ||
        !secret->is_string() || pid == json.end() || !pid->is_number_integer()) {
        return std::nullopt;
    }
    ListenerInfo info;
    info.port = port->get<int>();
    info.secret = secret->get<std::string>();
    info.pid = pid->get<long long>();
    if (info.port <= 0 || info.port > 65535) return std::nullopt;
    return info;
}

std::optional<ListenerInfo> live_listener(const Perch& perch) {
    auto info = read_listener(perch);
    if (!info || !listener_running(perch)) return std::nullopt;
    return info;
}

namespace {

// The whole file, for a write lock.
struct flock whole_file(short type) {
    struct flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

}  // namespace

bool listener_running(const Perch& perch) {
    const std::string lock_file = perch.shown("listener.lock");
    Fd fd = open_at(perch.fd(), "listener.lock", O_RDONLY, lock_file);
    if (!fd) {
        if (errno == ENOENT) return false;
        throw_errno("cannot open " + lock_file, errno);
    }
    struct flock probe = whole_file(F_WRLCK);
    if (::fcntl(fd.get(), F_OFD_GETLK, &probe) != 0) throw_errno("cannot examine the lock " + lock_file, errno);
    return probe.l_type != F_UNLCK;
}

void publish_listener(const Perch& perch, const ListenerInfo& info) {
    nlohmann::ordered_json json;
    json["port"] = info.port;
    json["secret"] = info.secret;
    json["pid"] = info.pid;
    // Worthless after a crash (the listener is gone with it), so not synced.
    write_file_atomic_at(perch.fd(), "listener.json", json.dump(), perch.shown("listener.json"), 0600, false);
}

void withdraw_listener(const Perch& perch) {
    remove_file_at(perch.fd(), "listener.json", perch.shown("listener.json"));
}

Fd try_lock_listener(const Perch& perch) {
    const std::string lock_file = perch.shown("listener.lock");
    Fd fd = open_at(perch.fd(), "listener.lock", O_RDWR | O_CREAT, lock_file);
    if (!fd) throw_errno("cannot open " + lock_file, errno);
    // Another kiv (cleanup-session) may hold the lock for a moment only to
    // see whether a listener runs; a few short retries ride that out.
    for (int attempt = 0; attempt < 20; ++attempt) {
        struct flock lock = whole_file(F_WRLCK);
        if (::fcntl(fd.get(), F_OFD_SETLK, &lock) == 0) return fd;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) throw_errno("cannot lock " + lock_file, errno);
        timespec pause{0, 2'000'000};
        ::nanosleep(&pause, nullptr);
    }
    return Fd();
}

}  // namespace kiv
