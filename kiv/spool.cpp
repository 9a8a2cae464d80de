#include "kiv/spool.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "kiv/fs.h"
#include "kiv/ids.h"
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

std::vector<Message> read_messages(const Perch& perch, const std::string& part, bool set_aside_bad) {
    std::vector<Message> messages;
    Fd dir = perch.open_part(part, false);
    if (!dir) return messages;
    for (const std::string& name : list_dir(dir.get())) {
        if (!is_message_name(name)) continue;
        std::optional<std::string> bytes;
        Fd fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (fd) bytes = read_all(fd.get());
        bool link = !fd && errno == ELOOP;
        if (!bytes && !link) continue;  // taken away meanwhile
        auto message = bytes ? decode_message(*bytes) : std::nullopt;
        if (!message) {
            if (set_aside_bad) {
                // Renaming moves a link itself, never what it points to.
                std::string path = perch.shown(part + "/" + name);
                ::renameat(dir.get(), name.c_str(), dir.get(), (name + ".bad").c_str());
                to_stderr("kiv: set aside unreadable message " + path + ".bad\n");
            }
            continue;
        }
        message->name = name;
        messages.push_back(std::move(*message));
    }
    return messages;
}

void prune_received(int received) {
    std::vector<std::string> names;
    for (std::string& name : list_dir(received)) {
        if (is_message_name(name)) names.push_back(std::move(name));
    }
    if (names.size() <= received_kept) return;
    for (std::size_t i = 0; i + received_kept < names.size(); ++i) ::unlinkat(received, names[i].c_str(), 0);
}

}  // namespace

std::string enqueue(const Perch& perch, const Message& message) { return write_message(perch, "inbox", message, true); }

std::vector<Message> queued(const Perch& perch) { return read_messages(perch, "inbox", true); }

std::size_t queued_count(const Perch& perch) {
    Fd dir = perch.open_part("inbox", false);
    if (!dir) return 0;
    std::size_t count = 0;
    for (const std::string& name : list_dir(dir.get())) count += is_message_name(name) ? 1 : 0;
    return count;
}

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

std::optional<Message> newest_from(const Perch& perch, std::string_view from) {
    std::optional<Message> newest;
    for (const char* part : {"inbox", "received"}) {
        for (Message& message : read_messages(perch, part, false)) {
            if (message.from != from) continue;
            if (!newest || message.name > newest->name) newest = std::move(message);
        }
    }
    return newest;
}

}  // namespace kiv
