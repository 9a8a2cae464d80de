#include "kiv/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kiv {

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

int Fd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

void throw_errno(const std::string& what, int err) {
    throw SystemError{what + ": " + std::strerror(err)};
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::string> read_all(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> read_at_most(int fd, std::size_t limit) {
    std::string out;
    char buf[65536];
    while (out.size() <= limit) {
        std::size_t want = std::min(sizeof buf, limit + 1 - out.size());
        ssize_t n = ::read(fd, buf, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

void throw_not_regular(const std::string& shown) {
    throw SystemError{shown + " is not a regular file; kiv reads and writes only regular files"};
}

namespace {

// Makes a descriptor opened with O_NONBLOCK one for a regular file that
// blocks as usual; raises for anything else.
Fd regular_only(Fd fd, const std::string& shown) {
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) throw_errno("cannot examine " + shown, errno);
    if (!S_ISREG(st.st_mode)) throw_not_regular(shown);
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) throw_errno("cannot use " + shown, errno);
    return fd;
}

// Open errors that mean "something other than a regular file stands there":
// a FIFO without a reader or a socket (ENXIO), a directory (EISDIR).
bool not_regular_error(int err) { return err == ENXIO || err == EISDIR; }

}  // namespace

Fd open_regular(const std::string& path, int flags) {
    Fd fd(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (not_regular_error(errno)) throw_not_regular(path);
        return fd;
    }
    return regular_only(std::move(fd), path);
}

std::optional<std::string> read_file(const std::string& path) {
    Fd fd = open_regular(path, O_RDONLY);
    if (!fd) return std::nullopt;
    return read_all(fd.get());
}

void make_dir(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        throw_errno("cannot create directory " + path, errno);
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw SystemError{"not a directory: " + path};
}

Fd open_dir(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd && errno != ENOENT && errno != ENOTDIR) throw_errno("cannot open " + path, errno);
    return fd;
}

void throw_link(const std::string& shown) {
    throw SystemError{shown + " is a symbolic link; kiv does not follow links inside its tool home"};
}

bool is_link_at(int dir, const std::string& name) {
    struct stat st;
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

Fd open_dir_at(int dir, const std::string& name, const std::string& shown) {
    Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd) return fd;
    int err = errno;
    // With O_DIRECTORY a link shows up as ENOTDIR, without it as ELOOP.
    if (is_link_at(dir, name)) throw_link(shown);
    if (err != ENOENT && err != ENOTDIR) throw_errno("cannot open " + shown, err);
    return Fd();
}

Fd make_dir_at(int dir, const std::string& name, const std::string& shown) {
    if (::mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST) {
        throw_errno("cannot create directory " + shown, errno);
    }
    Fd fd = open_dir_at(dir, name, shown);
    if (!fd) throw SystemError{"not a directory: " + shown};
    return fd;
}

Fd open_at(int dir, const std::string& name, int flags, const std::string& shown, unsigned mode) {
    Fd fd(::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode));
    if (fd) return regular_only(std::move(fd), shown);
    int err = errno;
    if (err == ELOOP || is_link_at(dir, name)) throw_link(shown);
    if (not_regular_error(err)) throw_not_regular(shown);
    errno = err;
    return fd;
}

std::optional<std::string> read_file_at(int dir, const std::string& name, const std::string& shown) {
    Fd fd = open_at(dir, name, O_RDONLY, shown);
    if (!fd) return std::nullopt;
    return read_all(fd.get());
}

void write_file_atomic_at(int dir, const std::string& name, std::string_view bytes, const std::string& shown,
                          unsigned mode, bool durable) {
    std::string tmp = ".tmp-" + random_hex(8);
    // O_EXCL never follows a link: a fresh file or an error.
    Fd fd(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd) throw_errno("cannot create a temporary file for " + shown, errno);
    if (!write_all(fd.get(), bytes) || (durable && ::fsync(fd.get()) != 0)) {
        int err = errno;
        ::unlinkat(dir, tmp.c_str(), 0);
        throw_errno("cannot write " + shown, err);
    }
    fd.reset();
    if (::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) {
        int err = errno;
        ::unlinkat(dir, tmp.c_str(), 0);
        throw_errno("cannot rename a temporary file to " + shown, err);
    }
}

void remove_file_at(int dir, const std::string& name, const std::string& shown) {
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) throw_errno("cannot remove " + shown, errno);
}

std::vector<std::string> list_dir(int dir) {
    std::vector<std::string> names;
    // readdir needs a descriptor of its own: it keeps a position in it.
    int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw_errno("cannot list a directory", errno);
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        int err = errno;
        ::close(fd);
        throw_errno("cannot list a directory", err);
    }
    while (dirent* entry = ::readdir(stream)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(stream);
    std::sort(names.begin(), names.end());
    return names;
}

std::string random_hex(std::size_t n) {
    std::string raw(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::getrandom(raw.data() + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw_errno("cannot get random bytes", errno);
        }
        got += static_cast<std::size_t>(r);
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * n);
    for (unsigned char c : raw) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

std::string join(const std::string& dir, std::string_view name) {
    std::string out = dir;
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

}  // namespace kiv
