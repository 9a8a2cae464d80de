// Small POSIX file helpers: owned descriptors, whole-file reads, atomic
// writes and directory listings. Every descriptor is close-on-exec.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/error.h"

namespace kiv {

// An owned file descriptor, closed when it goes out of scope.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// "<what>: <strerror(err)>" as a SystemError.
[[noreturn]] void throw_errno(const std::string& what, int err);

// Writes every byte, retrying short writes and EINTR. False on error
// (errno set), e.g. EPIPE when the reader has gone.
bool write_all(int fd, std::string_view bytes);

// Reads to end of file; nullopt on error (errno set).
std::optional<std::string> read_all(int fd);

// Reads to end of file, but no more than `limit` + 1 bytes (so that a
// caller sees that there was more); nullopt on error (errno set).
std::optional<std::string> read_at_most(int fd, std::size_t limit);

// "<shown> is not a regular file; ..." as a SystemError.
[[noreturn]] void throw_not_regular(const std::string& shown);

// Opened without waiting (a FIFO or a device could block the open or the
// read for ever) and only when it is a regular file: raises a SystemError
// naming the path for anything else. The descriptor blocks as usual.
// Links are followed: the caller chose the path.
// An empty Fd when it does not exist or cannot be opened (errno set).
Fd open_regular(const std::string& path, int flags);

// The whole file; nullopt when it does not exist or cannot be read. Raises
// a SystemError when it is not a regular file.
std::optional<std::string> read_file(const std::string& path);

// Creates one directory (mode 0700) unless it exists; its parent must exist,
// so nothing is ever made above the directory a caller starts from.
void make_dir(const std::string& path);

// Opens a directory given by path (links followed: the caller chose it).
// An empty Fd when it does not exist.
Fd open_dir(const std::string& path);

// The *_at helpers below work on an entry `name` of an opened directory
// `dir` and never follow a symbolic link standing there: a link raises a
// SystemError that names `shown` (the entry's path, for messages). Reaching
// every entry of the tool home through them keeps a planted link from
// sending a read or a write outside it.

// "<shown> is a symbolic link; ..." as a SystemError.
[[noreturn]] void throw_link(const std::string& shown);

// Opens the directory `name`; an empty Fd when it is missing or not a
// directory.
Fd open_dir_at(int dir, const std::string& name, const std::string& shown);

// Creates the directory `name` (mode 0700) unless it exists, and opens it.
Fd make_dir_at(int dir, const std::string& name, const std::string& shown);

// openat with O_NOFOLLOW and O_CLOEXEC added, for a regular file: a FIFO,
// socket, device or directory standing there raises a SystemError naming
// `shown`, without waiting for a FIFO's other end. An empty Fd (errno set)
// on any other failure.
Fd open_at(int dir, const std::string& name, int flags, const std::string& shown, unsigned mode = 0600);

// The whole file; nullopt when it does not exist or cannot be read. Raises
// a SystemError when it is a link or not a regular file.
std::optional<std::string> read_file_at(int dir, const std::string& name, const std::string& shown);

// Writes `bytes` under a temporary name in `dir` and renames it over `name`,
// so readers see the old file or the whole new one; with `durable` the data
// reaches the disk before the rename. Renaming replaces a link standing at
// `name` rather than writing through it.
void write_file_atomic_at(int dir, const std::string& name, std::string_view bytes, const std::string& shown,
                          unsigned mode = 0600, bool durable = true);

// Removes the entry `name` (a link itself, never its target); a missing one
// is no error.
void remove_file_at(int dir, const std::string& name, const std::string& shown);

// Names in an opened directory, without "." and "..", sorted bytewise.
std::vector<std::string> list_dir(int dir);

// True when `name` in `dir` is a symbolic link.
bool is_link_at(int dir, const std::string& name);

// `n` random bytes from the kernel, as lower-case hex (2n characters).
std::string random_hex(std::size_t n);

// "a/b" from "a" and "b".
std::string join(const std::string& dir, std::string_view name);

}  // namespace kiv
