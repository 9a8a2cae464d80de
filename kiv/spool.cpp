#include "kiv/spool.h"

#include <charconv>
#include <cstdint>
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
    Fd fd = open_at(perch.handle(), "seq", Access::read_write_create, seq);
    if (!fd) throw_error("cannot open " + seq, last_error());
    if (!lock_waiting(fd)) throw_error("cannot lock " + seq, last_error());
    auto head = read_head(fd, 32);
    if (!head) throw_error("cannot read " + seq, last_error());
    unsigned long long value = 0;
    std::from_chars(head->data(), head->data() + head->size(), value);
    ++value;
    std::string text = std::to_string(value) + "\n";
    if (!overwrite(fd, text)) throw_error("cannot write " + seq, last_error());
    unlock(fd);
    return value;
}

std::string new_message_name(const Perch& perch, const std::string& id) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%020llu", next_sequence(perch));
    return std::string(digits) + "-" + id + std::string(suffix);
}

// Temporary message files (".tmp-<name>.msg") of a sender that died while
// writing one stay behind; once older than this, nobody is still writing
// them (a writer that is alive touches its file as it writes).
constexpr std::int64_t stale_temporary_seconds = 60;

bool is_temporary_name(std::string_view name) {
    return name.size() > 5 + suffix.size() && name.compare(0, 5, ".tmp-") == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Removes the stale temporary message files among `names` of `dir`.
void sweep_temporaries(const Dir& dir, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (!is_temporary_name(name)) continue;
        auto age = seconds_since_written_at(dir, name);
        if (age && *age > stale_temporary_seconds) (void)try_remove_at(dir, name);
    }
}

// Writes a complete message file into the perch's `part` under a fresh
// name; a durable one reaches the disk before it appears.
std::string write_message(const Perch& perch, const std::string& part, const Message& message, bool durable) {
    Dir dir = perch.open_part(part, true);
    std::string bytes = encode_message(message);
    for (;;) {
        std::string name = new_message_name(perch, message.id);
        std::string tmp = ".tmp-" + name;
        Fd fd = create_new_at(dir, tmp);
        if (!fd) throw_error("cannot create " + perch.shown(part + "/" + tmp), last_error());
        if (!write_all(fd, bytes) || (durable && !sync_file(fd))) {
            int err = last_error();
            (void)try_remove_at(dir, tmp);
            throw_error("cannot write " + perch.shown(part + "/" + tmp), err);
        }
        fd.reset();
        if (rename_at(dir, tmp, dir, name, false)) return name;
        int err = last_error();
        (void)try_remove_at(dir, tmp);
        if (!already_exists(err)) throw_error("cannot rename " + perch.shown(part + "/" + tmp), err);
    }
}

enum class Reading { message, gone, bad };

// Reads the message file `name` of `dir` without waiting on it and without
// holding more than one message's worth of memory. `why` says what is
// wrong with a bad one.
Reading read_message_file(const Dir& dir, const std::string& name, Message& message, std::string& why) {
    Examined found = open_examined_at(dir, name);
    switch (found.kind) {
        case Examined::Kind::regular:
            break;
        case Examined::Kind::unavailable:
            return Reading::gone;  // taken away meanwhile
        case Examined::Kind::link:
            why = "a symbolic link as";
            return Reading::bad;
        case Examined::Kind::not_regular:
            why = "a non-regular file as";
            return Reading::bad;
    }
    const std::string too_large = "a message larger than " + std::to_string(max_body_bytes) + " bytes,";
    if (found.size > max_message_file_bytes) {
        why = too_large;
        return Reading::bad;
    }
    auto bytes = read_at_most(found.file, max_message_file_bytes);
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
std::vector<std::string> message_names(const Dir& dir) {
    std::vector<std::string> names = list_dir(dir);
    std::erase_if(names, [](const std::string& name) { return !is_message_name(name); });
    return names;
}

// The message `name` of the perch's `part`; a bad one is set aside
// (renamed to end in ".bad", never deleted) when `set_aside_bad`.
std::optional<Message> read_one(const Perch& perch, const Dir& dir, const std::string& part, const std::string& name,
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
        if (rename_at(dir, name, dir, name + ".bad", true)) {
            to_stderr("kiv: set aside " + why + " " + path + ".bad\n");
        }
    }
    return std::nullopt;
}

void prune_received(const Dir& received) {
    std::vector<std::string> all = list_dir(received);
    sweep_temporaries(received, all);
    std::vector<std::string> names;
    for (std::string& name : all) {
        if (is_message_name(name)) names.push_back(std::move(name));
    }
    if (names.size() <= received_kept) return;
    for (std::size_t i = 0; i + received_kept < names.size(); ++i) (void)try_remove_at(received, names[i]);
}

}  // namespace

std::string enqueue(const Perch& perch, const Message& message) {
    if (Dir inbox = perch.open_part("inbox", false)) sweep_temporaries(inbox, list_dir(inbox));
    return write_message(perch, "inbox", message, true);
}

std::vector<std::string> queued_names(const Perch& perch) {
    Dir dir = perch.open_part("inbox", false);
    if (!dir) return {};
    std::vector<std::string> all = list_dir(dir);
    sweep_temporaries(dir, all);
    std::erase_if(all, [](const std::string& name) { return !is_message_name(name); });
    return all;
}

std::optional<Message> read_queued(const Perch& perch, const std::string& name) {
    Dir dir = perch.open_part("inbox", false);
    if (!dir) return std::nullopt;
    return read_one(perch, dir, "inbox", name, true);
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
    Dir inbox = perch.open_part("inbox", false);
    Dir received = perch.open_part("received", true);
    if (!inbox) return;
    for (const Message& message : messages) {
        if (!rename_at(inbox, message.name, received, message.name, true)) {
            int err = last_error();
            if (!is_missing(err)) throw_error("cannot move " + perch.shown("inbox/" + message.name), err);
        }
    }
    prune_received(received);
}

void discard_queued(const Perch& perch, const std::vector<Message>& messages) {
    Dir inbox = perch.open_part("inbox", false);
    if (!inbox) return;
    for (const Message& message : messages) {
        remove_file_at(inbox, message.name, perch.shown("inbox/" + message.name));
    }
}

void store_received(const Perch& perch, const Message& message) {
    // Already printed: this copy serves `reply` and records the message id;
    // it is not synced.
    write_message(perch, "received", message, false);
    Dir received = perch.open_part("received", true);
    prune_received(received);
}

std::vector<std::string> received_ids(const Perch& perch) {
    std::vector<std::string> ids;
    Dir received = perch.open_part("received", false);
    if (!received) return ids;
    for (const std::string& name : list_dir(received)) {
        std::string_view id = id_in_name(name);
        if (!id.empty()) ids.emplace_back(id);
    }
    return ids;
}

void leave_wake_mark(const Perch& perch) {
    Fd mark = open_at(perch.handle(), "wake", Access::write_create, perch.shown("wake"));
    if (!mark) throw_error("cannot create " + perch.shown("wake"), last_error());
}

bool take_wake_mark(const Perch& perch) { return try_remove_at(perch.handle(), "wake"); }

std::optional<Message> newest_from(const Perch& perch, std::string_view from) {
    // Newest first in each part, one message in memory at a time.
    std::optional<Message> newest;
    for (const char* part : {"inbox", "received"}) {
        Dir dir = perch.open_part(part, false);
        if (!dir) continue;
        std::vector<std::string> names = message_names(dir);
        for (auto name = names.rbegin(); name != names.rend(); ++name) {
            if (newest && *name <= newest->name) break;
            auto message = read_one(perch, dir, part, *name, false);
            if (message && message->from == from) {
                newest = std::move(message);
                break;
            }
        }
    }
    return newest;
}


}  // namespace kiv
