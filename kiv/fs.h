// Small POSIX file helpers: owned descriptors, whole-file reads, atomic
// writes and directory listings. Every descriptor is close-on-exec.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Raised for file-system and system-call failures the command cannot go on
// from; main turns it into "kiv: <what>" and exit status 1.
struct SystemError {
    std::string what;
};

// "<what>: <strerror(err)>" as a SystemError.
[[noreturn]] void throw_errno(const std::string& what, int err);

// Writes every byte, retrying short writes and EINTR. False on error
// (errno set), e.g. EPIPE when the reader has gone.
bool write_all(int fd, std::string_view bytes);

// Reads to end of file; nullopt on error (errno set).
std::optional<std::string> read_all(int fd);

// The whole file; nullopt when it does not exist or cannot be read.
std::optional<std::string> read_file(const std::string& path);

// Writes `bytes` under a temporary name in the same directory and renames
// it over `path`, so readers see the old file or the whole new one. With
// `durable` the data reaches the disk before the rename.
void write_file_atomic(const std::string& path, std::string_view bytes, unsigned mode = 0600, bool durable = true);

// Creates one directory (mode 0700) unless it exists; its parent must exist,
// so nothing is ever made above the directory a caller starts from.
void make_dir(const std::string& path);

bool path_exists(const std::string& path);
bool is_directory(const std::string& path);

// Names in a directory, without "." and "..", sorted bytewise; empty when the
// directory does not exist.
std::vector<std::string> list_dir(const std::string& path);

// Removes a file; a missing file is no error.
void remove_file(const std::string& path);

// `n` random bytes from the kernel, as lower-case hex (2n characters).
std::string random_hex(std::size_t n);

// "a/b" from "a" and "b".
std::string join(const std::string& dir, std::string_view name);

}  // namespace kiv
