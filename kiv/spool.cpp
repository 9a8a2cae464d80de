#include "kiv/spool.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "kiv/fs.h"
#include "kiv/output.h"

namespace kiv {
namespace {

constexpr std::string_view suffix = ".msg";

bool is_message_name(std::string_view name) {
    return name.size() > suffix.size() && name[0] != '.' &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The next number of the perch's counter, taken under its lock so that
// concurrent senders never share one.
unsigned long long next_sequence(const Perch& perch) {
    Fd fd(::open(perch.seq_file().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) throw_errno("cannot open " + perch.seq_file(), errno);
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) throw_errno("cannot lock " + perch.seq_file(), errno);
    }
    char buf[32];
    ssize_t n;
    do {
        n = ::pread(fd.get(), buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw_errno("cannot read " + perch.seq_file(), errno);
    unsigned long long value = 0;
    std::from_chars(buf, buf + n, value);
    ++value;
    std::string text = std::to_string(value) + "\n";
    if (::pwrite(fd.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
        ::ftruncate(fd.get(), static_cast<off_t>(text.size())) != 0) {
        throw_errno("cannot write " + perch.seq_file(), errno);
    }
    return value;  // the lock goes with the descriptor
}

std::string new_message_name(const Perch& perch) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%020llu", next_sequence(perch));
    return std::string(digits) + "-" + random_hex(4) + std::string(suffix);
}

// Writes a complete message file into `dir` under a fresh name; a durable
// one reaches the disk before it appears.
std::string write_message(const Perch& perch, const std::string& dir, const Message& message, bool durable) {
    make_dir(dir);
    std::string bytes = encode_message(message);
    for (;;) {
        std::string name = new_message_name(perch);
        std::string tmp = join(dir, ".tmp-" + name);
        Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd) throw_errno("cannot create " + tmp, errno);
        if (!write_all(fd.get(), bytes) || (durable && ::fsync(fd.get()) != 0)) {
            int err = errno;
            ::unlink(tmp.c_str());
            throw_errno("cannot write " + tmp, err);
        }
        fd.reset();
        std::string path = join(dir, name);
        if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
            return name;
        }
        int err = errno;
        ::unlink(tmp.c_str());
        if (err != EEXIST) throw_errno("cannot rename " + tmp, err);
    }
}

std::vector<Message> read_messages(const std::string& dir, bool set_aside_bad) {
    std::vector<Message> messages;
    for (const std::string& name : list_dir(dir)) {
        if (!is_message_name(name)) continue;
        auto bytes = read_file(join(dir, name));
        if (!bytes) continue;  // taken away meanwhile
        auto message = decode_message(*bytes);
        if (!message) {
            if (set_aside_bad) {
                std::string path = join(dir, name);
                ::rename(path.c_str(), (path + ".bad").c_str());
                to_stderr("kiv: set aside unreadable message " + path + ".bad\n");
            }
            continue;
        }
        message->name = name;
        messages.push_back(std::move(*message));
    }
    return messages;
}

void prune_received(const Perch& perch) {
    std::vector<std::string> names;
    for (std::string& name : list_dir(perch.received())) {
        if (is_message_name(name)) names.push_back(std::move(name));
    }
    if (names.size() <= received_kept) return;
    for (std::size_t i = 0; i + received_kept < names.size(); ++i) {
        ::unlink(join(perch.received(), names[i]).c_str());
    }
}

}  // namespace

std::string encode_message(const Message& message) {
    std::string out = "KIVMSG 1 " + std::string(message.deferred ? "1" : "0") + " " +
                      std::to_string(message.from.size()) + " " + std::to_string(message.body.size()) +
                      "\n";
    out += message.from;
    out += message.body;
    return out;
}

std::optional<Message> decode_message(std::string_view bytes) {
    auto eol = bytes.find('\n');
    if (eol == std::string_view::npos) return std::nullopt;
    std::string_view header = bytes.substr(0, eol);
    std::string_view rest = bytes.substr(eol + 1);
    constexpr std::string_view magic = "KIVMSG 1 ";
    if (header.substr(0, magic.size()) != magic) return std::nullopt;
    header.remove_prefix(magic.size());

    unsigned deferred = 2;
    std::size_t from_size = 0;
    std::size_t body_size = 0;
    const char* p = header.data();
    const char* end = header.data() + header.size();
    auto field = [&](auto& value) {
        auto [next, ec] = std::from_chars(p, end, value);
        if (ec != std::errc()) return false;
        p = next;
        if (p != end && *p == ' ') ++p;
        return true;
    };
    if (!field(deferred) || !field(from_size) || !field(body_size) || p != end || deferred > 1) {
        return std::nullopt;
    }
    if (from_size > rest.size() || rest.size() - from_size != body_size) return std::nullopt;
    Message message;
    message.deferred = deferred == 1;
    message.from = std::string(rest.substr(0, from_size));
    message.body = std::string(rest.substr(from_size));
    return message;
}

std::string enqueue(const Perch& perch, std::string_view from, std::string_view body, bool deferred) {
    Message message{std::string(from), std::string(body), deferred, {}};
    return write_message(perch, perch.inbox(), message, true);
}

std::vector<Message> queued(const Perch& perch) { return read_messages(perch.inbox(), true); }

std::size_t queued_count(const Perch& perch) {
    std::size_t count = 0;
    for (const std::string& name : list_dir(perch.inbox())) count += is_message_name(name) ? 1 : 0;
    return count;
}

void mark_received(const Perch& perch, const std::vector<Message>& messages) {
    make_dir(perch.received());
    for (const Message& message : messages) {
        std::string from = join(perch.inbox(), message.name);
        std::string to = join(perch.received(), message.name);
        if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) {
            throw_errno("cannot move " + from, errno);
        }
    }
    prune_received(perch);
}

void store_received(const Perch& perch, std::string_view from, std::string_view body) {
    Message message{std::string(from), std::string(body), false, {}};
    // Already printed: this copy only serves `reply`, so it is not synced.
    write_message(perch, perch.received(), message, false);
    prune_received(perch);
}

std::optional<Message> newest_from(const Perch& perch, std::string_view from) {
    std::optional<Message> newest;
    for (const std::string& dir : {perch.inbox(), perch.received()}) {
        for (Message& message : read_messages(dir, false)) {
            if (message.from != from) continue;
            if (!newest || message.name > newest->name) newest = std::move(message);
        }
    }
    return newest;
}

}  // namespace kiv
