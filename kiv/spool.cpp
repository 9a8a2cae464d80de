#include "kiv/spool.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "kiv/fs.h"
#include "kiv/ids.h"
#include "kiv/limits.h"
#include "kiv/output.h"

namespace kiv {
namespace {

constexpr std::string_view suffix = ".msg";
constexpr std::size_t sequence_digits = 20;

bool is_message_name(std::string_view name) {
    return name.size() > suffix.size() && name[0] != '.' &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The message id in a file name "<sequence>-<id>.msg"; empty for names of
// another shape (files of the first version carry 8 random hex digits).
std::string_view id_in_name(std::string_view name) {
    if (!is_message_name(name) || name.size() != sequence_digits + 1 + message_id_length + suffix.size() ||
        name[sequence_digits] != '-') {
        return {};
    }
    std::string_view id = name.substr(sequence_digits + 1, message_id_length);
    return is_message_id(id) ? id : std::string_view{};
}

// The next number of the perch's counter, taken under its lock so that
// concurrent senders never share one.
unsigned long long next_sequence(const Perch& perch) {
    const std::string seq = perch.shown("seq");
    Fd fd = open_at(perch.fd(), "seq", O_RDWR | O_CREAT, seq);
    if (!fd) throw_errno("cannot open " + seq, errno);
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) throw_errno("cannot lock " + seq, errno);
    }
    char buf[32];
    ssize_t n;
    do {
        n = ::pread(fd.get(), buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw_errno("cannot read " + seq, errno);
    unsigned long long value = 0;
    std::from_chars(buf, buf + n, value);
    ++value;
    std::string text = std::to_string(value) + "\n";
    if (::pwrite(fd.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
        ::ftruncate(fd.get(), static_cast<off_t>(text.size())) != 0) {
        throw_errno("cannot write " + seq, errno);
    }
    return value;  // the lock goes with the descriptor
}

std::string new_message_name(const Perch& perch, const std::string& id) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%020llu", next_sequence(perch));
    return std::string(digits) + "-" + id + std::string(suffix);
}

// Temporary message files (".tmp-<name>.msg") of a sender that died while
// writing one stay behind; once older than this, nobody is still writing
// them (a writer that is alive touches its file as it writes).
constexpr time_t stale_temporary_seconds = 60;

bool is_temporary_name(std::string_view name) {
    return name.size() > 5 + suffix.size() && name.compare(0, 5, ".tmp-") == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Removes the stale temporary message files among `names` of `dir`.
void sweep_temporaries(int dir, const std::vector<std::string>& names) {
    time_t now = ::time(nullptr);
    for (const std::string& name : names) {
        if (!is_temporary_name(name)) continue;
        struct stat st;
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (now - st.st_mtime > stale_temporary_seconds) ::unlinkat(dir, name.c_str(), 0);
    }
}

// Writes a complete message file into the perch's `part` under a fresh
// name; a durable one reaches the disk before it appears.
std::string write_message(const Perch& perch, const std::string& part, const Message& message, bool durable) {
    Fd dir = perch.open_part(part, true);
    std::string bytes = encode_message(message);
    for (;;) {
        std::string name = new_message_name(perch, message.id);
        std::string tmp = ".tmp-" + name;
        // O_EXCL never follows a link: a fresh file or an error.
        Fd fd(::openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd) throw_errno("cannot create " + perch.shown(part + "/" + tmp), errno);
        if (!write_all(fd.get(), bytes) || (durable && ::fsync(fd.get()) != 0)) {
            int err = errno;
            ::unlinkat(dir.get(), tmp.c_str(), 0);
            throw_errno("cannot write " + perch.shown(part + "/" + tmp), err);
        }
        fd.reset();
        if (::renameat2(dir.get(), tmp.c_str(), dir.get(), name.c_str(), RENAME_NOREPLACE) == 0) return name;
        int err = errno;
        ::unlinkat(dir.get(), tmp.c_str(), 0);
        if (err != EEXIST) throw_errno("cannot rename " + perch.shown(part + "/" + tmp), err);
    }
}

enum class Reading { message, gone, bad };

// Reads the message file `name` of `dir` without waiting on it and without
// holding more than one message's worth of memory. `why` says what is
// wrong with a bad one.
Reading read_message_file(int dir, const std::string& name, Message& message, std::string& why) {
    Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno == ELOOP) {
            why = "a symbolic link as";
            return Reading::bad;
        }
        if (errno == ENXIO) {
            why = "a non-regular file as";
            return Reading::bad;
        }
        return Reading::gone;  // taken away meanwhile
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return Reading::gone;
    if (!S_ISREG(st.st_mode)) {
        why = "a non-regular file as";
        return Reading::bad;
    }
    const std::string too_large = "a message larger than " + std::to_string(max_body_bytes) + " bytes,";
    if (static_cast<unsigned long long>(st.st_size) > max_message_file_bytes) {
        why = too_large;
        return Reading::bad;
    }
    auto bytes = read_at_most(fd.get(), max_message_file_bytes);
    if (!bytes) return Reading::gone;
    if (bytes->size() > max_message_file_bytes) {
        why = too_large;
        return Reading::bad;
    }
    auto decoded = decode_message(*bytes);
    bytes.reset();
    if (!decoded) {
        why = "an unreadable message,";
        return Reading::bad;
    }
    if (decoded->body.size() > max_body_bytes) {
        why = too_large;
        return Reading::bad;
    }
    message = std::move(*decoded);
    message.name = name;
    return Reading::message;
}

// The names of the message files in `dir`, in queue order.
std::vector<std::string> message_names(int dir) {
    std::vector<std::string> names = list_dir(dir);
    std::erase_if(names, [](const std::string& name) { return !is_message_name(name); });
    return names;
}

// The message `name` of the perch's `part`; a bad one is set aside
// (renamed to end in ".bad", never deleted) when `set_aside_bad`.
std::optional<Message> read_one(const Perch& perch, int dir, const std::string& part, const std::string& name,
                                bool set_aside_bad) {
    Message message;
    std::string why;
    switch (read_message_file(dir, name, message, why)) {
        case Reading::message:
            return message;
        case Reading::gone:
            return std::nullopt;
        case Reading::bad:
            break;
    }
    if (set_aside_bad) {
        // Renaming moves a link or a FIFO itself, never what it points to.
        std::string path = perch.shown(part + "/" + name);
        if (::renameat(dir, name.c_str(), dir, (name + ".bad").c_str()) == 0) {
            to_stderr("kiv: set aside " + why + " " + path + ".bad\n");
        }
    }
    return std::nullopt;
}

void prune_received(int received) {
    std::vector<std::string> all = list_dir(received);
    sweep_temporaries(received, all);
    std::vector<std::string> names;
    for (std::string& name : all) {
        if (is_message_name(name)) names.push_back(std::move(name));
    }
    if (names.size() <= received_kept) return;
    for (std::size_t i = 0; i + received_kept < names.size(); ++i) ::unlinkat(received, names[i].c_str(), 0);
}

}  // namespace

std::string enqueue(const Perch& perch, const Message& message) {
    if (Fd inbox = perch.open_part("inbox", false)) sweep_temporaries(inbox.get(), list_dir(inbox.get()));
    return write_message(perch, "inbox", message, true);
}

std::vector<std::string> queued_names(const Perch& perch) {
    Fd dir = perch.open_part("inbox", false);
    if (!dir) return {};
    std::vector<std::string> all = list_dir(dir.get());
    sweep_temporaries(dir.get(), all);
    std::erase_if(all, [](const std::string& name) { return !is_message_name(name); });
    return all;
}

std::optional<Message> read_queued(const Perch& perch, const std::string& name) {
    Fd dir = perch.open_part("inbox", false);
    if (!dir) return std::nullopt;
    return read_one(perch, dir.get(), "inbox", name, true);
}

std::vector<Message> queued(const Perch& perch) {
    std::vector<Message> messages;
    for (const std::string& name : queued_names(perch)) {
        if (auto message = read_queued(perch, name)) messages.push_back(std::move(*message));
    }
    return messages;
}

std::size_t queued_count(const Perch& perch) { return queued_names(perch).size(); }


void mark_received(const Perch& perch, const std::vector<Message>& messages) {
    Fd inbox = perch.open_part("inbox", false);
    Fd received = perch.open_part("received", true);
    if (!inbox) return;
    for (const Message& message : messages) {
        if (::renameat(inbox.get(), message.name.c_str(), received.get(), message.name.c_str()) != 0 &&
            errno != ENOENT) {
            throw_errno("cannot move " + perch.shown("inbox/" + message.name), errno);
        }
    }
    prune_received(received.get());
}

void discard_queued(const Perch& perch, const std::vector<Message>& messages) {
    Fd inbox = perch.open_part("inbox", false);
    if (!inbox) return;
    for (const Message& message : messages) {
        remove_file_at(inbox.get(), message.name, perch.shown("inbox/" + message.name));
    }
}

void store_received(const Perch& perch, const Message& message) {
    // Already printed: this copy serves `reply` and records the message id;
    // it is not synced.
    write_message(perch, "received", message, false);
    Fd received = perch.open_part("received", true);
    prune_received(received.get());
}

std::vector<std::string> received_ids(const Perch& perch) {
    std::vector<std::string> ids;
    Fd received = perch.open_part("received", false);
    if (!received) return ids;
    for (const std::string& name : list_dir(received.get())) {
        std::string_view id = id_in_name(name);
        if (!id.empty()) ids.emplace_back(id);
    }
    return ids;
}

void leave_wake_mark(const Perch& perch) {
    Fd mark = open_at(perch.fd(), "wake", O_WRONLY | O_CREAT, perch.shown("wake"));
    if (!mark) throw_errno("cannot create " + perch.shown("wake"), errno);
}

bool take_wake_mark(const Perch& perch) { return ::unlinkat(perch.fd(), "wake", 0) == 0; }

std::optional<Message> newest_from(const Perch& perch, std::string_view from) {
    // Newest first in each part, one message in memory at a time.
    std::optional<Message> newest;
    for (const char* part : {"inbox", "received"}) {
        Fd dir = perch.open_part(part, false);
        if (!dir) continue;
        std::vector<std::string> names = message_names(dir.get());
        for (auto name = names.rbegin(); name != names.rend(); ++name) {
            if (newest && *name <= newest->name) break;
            auto message = read_one(perch, dir.get(), part, *name, false);
            if (message && message->from == from) {
                newest = std::move(message);
                break;
            }
        }
    }
    return newest;
}


}  // namespace kiv
