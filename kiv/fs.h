// Small file helpers: owned handles, whole-file reads, atomic writes,
// directory listings and locks. Nothing they open is inherited by a child
// process. Paths and names are UTF-8 text; the calls of the system are made
// in one file per system (fs_posix.cpp, fs_windows.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/error.h"

namespace kiv {

// An owned handle of an open file, closed when it goes out of scope: a file
// descriptor on POSIX, a HANDLE on Windows.
class Fd {
public:
    using Native = std::intptr_t;
    static constexpr Native none = -1;

    Fd() = default;
    explicit Fd(Native handle) : handle_(handle) {}
    Fd(Fd&& other) noexcept : handle_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    Native get() const { return handle_; }
    explicit operator bool() const { return handle_ != none; }
    Native release();
    void reset(Native handle = none);

private:
    Native handle_ = none;
};

// An opened directory, where the *_at helpers below start. Copies share it;
// it is closed when the last copy goes.
class Dir {
public:
    struct State;  // what the system's file keeps of an opened directory

    Dir() = default;
    explicit Dir(std::shared_ptr<const State> state) : state_(std::move(state)) {}

    explicit operator bool() const { return state_ != nullptr; }
    const State& state() const { return *state_; }
    const std::shared_ptr<const State>& shared_state() const { return state_; }

private:
    std::shared_ptr<const State> state_;
};

// How a file is opened.
enum class Access {
    read,               // reading; the file must exist
    write_create,       // writing; made when missing
    read_write_create,  // reading and writing; made when missing
    append_create,      // every write goes to the end; made when missing
};

// The system's code for the last failure of a call on this thread: errno on
// POSIX, GetLastError() on Windows. The helpers below leave it set when they
// report a failure by their result.
int last_error();

// "<what>: <the system's description of err>" as a SystemError.
[[noreturn]] void throw_error(const std::string& what, int err);

// Whether `err` says that a file or directory does not exist.
bool is_missing(int err);

// Whether `err` says that an entry of that name exists already.
bool already_exists(int err);

// Writes every byte, retrying short writes. False on error, e.g. when the
// reader of a pipe has gone.
bool write_all(const Fd& file, std::string_view bytes);

// Reads to end of file; nullopt on error.
std::optional<std::string> read_all(const Fd& file);

// Reads to end of file, but no more than `limit` + 1 bytes (so that a
// caller sees that there was more); nullopt on error.
std::optional<std::string> read_at_most(const Fd& file, std::size_t limit);

// "<shown> is not a regular file; ..." as a SystemError.
[[noreturn]] void throw_not_regular(const std::string& shown);

// Opened without waiting (a FIFO or a device could block the open or the
// read for ever) and only when it is a regular file: raises a SystemError
// naming the path for anything else. The handle blocks as usual.
// Links are followed: the caller chose the path.
// An empty Fd when it does not exist or cannot be opened.
Fd open_regular(const std::string& path, Access access);

// The whole file; nullopt when it does not exist or cannot be read. Raises
// a SystemError when it is not a regular file.
std::optional<std::string> read_file(const std::string& path);

// Creates one directory (mode 0700) unless it exists; its parent must exist,
// so nothing is ever made above the directory a caller starts from.
void make_dir(const std::string& path);

// Opens a directory given by path (links followed: the caller chose it).
// An empty Dir when it does not exist.
Dir open_dir(const std::string& path);

// The *_at helpers below work on an entry `name` of an opened directory
// `dir` and never follow a symbolic link standing there: a link raises a
// SystemError that names `shown` (the entry's path, for messages). Reaching
// every entry of the tool home through them keeps a planted link from
// sending a read or a write outside it.

// "<shown> is a symbolic link; ..." as a SystemError.
[[noreturn]] void throw_link(const std::string& shown);

// Opens the directory `name`; an empty Dir when it is missing or not a
// directory.
Dir open_dir_at(const Dir& dir, const std::string& name, const std::string& shown);

// Creates the directory `name` (mode 0700) unless it exists, and opens it.
Dir make_dir_at(const Dir& dir, const std::string& name, const std::string& shown);

// Opens a regular file: a FIFO, socket, device or directory standing there
// raises a SystemError naming `shown`, without waiting for a FIFO's other
// end. An empty Fd on any other failure.
Fd open_at(const Dir& dir, const std::string& name, Access access, const std::string& shown,
           unsigned mode = 0600);

// The whole file; nullopt when it does not exist or cannot be read. Raises
// a SystemError when it is a link or not a regular file.
std::optional<std::string> read_file_at(const Dir& dir, const std::string& name, const std::string& shown);

// Writes `bytes` under a temporary name in `dir` and renames it over `name`,
// so readers see the old file or the whole new one; with `durable` the data
// reaches the disk before the rename. Renaming replaces a link standing at
// `name` rather than writing through it.
void write_file_atomic_at(const Dir& dir, const std::string& name, std::string_view bytes, const std::string& shown,
                          unsigned mode = 0600, bool durable = true);

// Removes the entry `name` (a link itself, never its target); a missing one
// is no error.
void remove_file_at(const Dir& dir, const std::string& name, const std::string& shown);

// Removes the entry `name` (a link itself, never its target); false when it
// could not be removed (a missing one included).
bool try_remove_at(const Dir& dir, const std::string& name);

// Names in an opened directory, without "." and "..", sorted bytewise.
std::vector<std::string> list_dir(const Dir& dir);

// True when `name` in `dir` is a symbolic link.
bool is_link_at(const Dir& dir, const std::string& name);

// What stands at `name` in `dir`, links not followed.
enum class EntryKind { missing, link, directory, regular, other };
EntryKind entry_kind_at(const Dir& dir, const std::string& name);

// Seconds since `name` in `dir` (a link itself) was last written; nullopt
// when it cannot be examined.
std::optional<std::int64_t> seconds_since_written_at(const Dir& dir, const std::string& name);

// Creates the file `name` for writing; fails (an empty Fd) when anything
// stands there already, a link included.
Fd create_new_at(const Dir& dir, const std::string& name, unsigned mode = 0600);

// Makes what was written to `file` reach the disk; false on error.
bool sync_file(const Fd& file);

// Renames `from` in `from_dir` to `to` in `to_dir`: a link is moved itself,
// never what it points to. With `replace` an entry standing at `to` is
// replaced; without it, the rename fails (already_exists) when there is
// one. False on error.
bool rename_at(const Dir& from_dir, const std::string& from, const Dir& to_dir, const std::string& to, bool replace);

// A file opened for reading without waiting and without following a link,
// with what was found there.
struct Examined {
    enum class Kind {
        regular,      // `file` is open
        unavailable,  // missing, or gone meanwhile, or cannot be examined
        link,         // a symbolic link stands there
        not_regular,  // a FIFO, socket, device or directory stands there
    };
    Kind kind = Kind::unavailable;
    Fd file;
    std::uint64_t size = 0;
};
Examined open_examined_at(const Dir& dir, const std::string& name);

// Takes an exclusive lock on the whole of `file`, waiting for it as long as
// another process holds it; false on error.
bool lock_waiting(const Fd& file);

// Gives back a lock taken with lock_waiting.
void unlock(const Fd& file);

// Takes an exclusive lock on the whole of `file` without waiting: taken, or
// held by another (busy), or an error (failed). Closing the file gives it
// back; so does the end of the process.
enum class LockTry { taken, busy, failed };
LockTry try_lock(const Fd& file);

// Whether another holds a try_lock lock on `file`, without taking it for
// longer than a moment; nullopt on error.
std::optional<bool> lock_held_elsewhere(const Fd& file);

// The first bytes of `file` (at most `size`), wherever its position;
// nullopt on error.
std::optional<std::string> read_head(const Fd& file, std::size_t size);

// Makes `text` the whole content of `file`; false on error.
bool overwrite(const Fd& file, std::string_view text);

// `n` random bytes from the system's random source.
std::string random_bytes(std::size_t n);

// `n` random bytes as lower-case hex (2n characters).
std::string random_hex(std::size_t n);

// "a/b" from "a" and "b".
std::string join(const std::string& dir, std::string_view name);

}  // namespace kiv
