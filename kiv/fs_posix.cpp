// The file helpers on POSIX: every descriptor is close-on-exec, and every
// entry of an opened directory is reached through openat and its kin.
#include "kiv/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#if __has_include(<sys/random.h>)
#include <sys/random.h>  // getentropy on macOS; unistd.h elsewhere
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kiv {

struct Dir::State {
    Fd fd;
};

namespace {

int native(const Fd& fd) { return static_cast<int>(fd.get()); }

int dir_fd(const Dir& dir) { return native(dir.state().fd); }

Dir make_dir_handle(Fd fd) {
    if (!fd) return Dir();
    auto state = std::make_shared<Dir::State>();
    state->fd = std::move(fd);
    return Dir(std::move(state));
}

int open_flags(Access access) {
    switch (access) {
        case Access::read:
            return O_RDONLY;
        case Access::write_create:
            return O_WRONLY | O_CREAT;
        case Access::read_write_create:
            return O_RDWR | O_CREAT;
        case Access::append_create:
            return O_WRONLY | O_CREAT | O_APPEND;
    }
    return O_RDONLY;
}

// Makes a descriptor opened with O_NONBLOCK one for a regular file that
// blocks as usual; raises for anything else.
Fd regular_only(Fd fd, const std::string& shown) {
    struct stat st;
    if (::fstat(native(fd), &st) != 0) throw_error("cannot examine " + shown, errno);
    if (!S_ISREG(st.st_mode)) throw_not_regular(shown);
    int flags = ::fcntl(native(fd), F_GETFL);
    if (flags < 0 || ::fcntl(native(fd), F_SETFL, flags & ~O_NONBLOCK) != 0) throw_error("cannot use " + shown, errno);
    return fd;
}

// Open errors that mean "something other than a regular file stands there":
// a FIFO without a reader or a socket (ENXIO), a directory (EISDIR).
bool not_regular_error(int err) { return err == ENXIO || err == EISDIR; }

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

void Fd::reset(Native handle) {
    if (handle_ != none) ::close(static_cast<int>(handle_));
    handle_ = handle;
}

int last_error() { return errno; }

void throw_error(const std::string& what, int err) {
    throw SystemError{what + ": " + std::strerror(err)};
}

bool is_missing(int err) { return err == ENOENT; }

bool already_exists(int err) { return err == EEXIST; }

bool write_all(const Fd& file, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(native(file), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::string> read_all(const Fd& file) {
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(native(file), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> read_at_most(const Fd& file, std::size_t limit) {
    std::string out;
    char buf[65536];
    while (out.size() <= limit) {
        std::size_t want = std::min(sizeof buf, limit + 1 - out.size());
        ssize_t n = ::read(native(file), buf, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

Fd open_regular(const std::string& path, Access access) {
    Fd fd(::open(path.c_str(), open_flags(access) | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (not_regular_error(errno)) throw_not_regular(path);
        return fd;
    }
    return regular_only(std::move(fd), path);
}

void make_dir(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        throw_error("cannot create directory " + path, errno);
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw SystemError{"not a directory: " + path};
}

Dir open_dir(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd && errno != ENOENT && errno != ENOTDIR) throw_error("cannot open " + path, errno);
    return make_dir_handle(std::move(fd));
}

bool is_link_at(const Dir& dir, const std::string& name) {
    struct stat st;
    return ::fstatat(dir_fd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

Dir open_dir_at(const Dir& dir, const std::string& name, const std::string& shown) {
    Fd fd(::openat(dir_fd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd) return make_dir_handle(std::move(fd));
    int err = errno;
    // With O_DIRECTORY a link shows up as ENOTDIR, without it as ELOOP.
    if (is_link_at(dir, name)) throw_link(shown);
    if (err != ENOENT && err != ENOTDIR) throw_error("cannot open " + shown, err);
    return Dir();
}

Dir make_dir_at(const Dir& dir, const std::string& name, const std::string& shown) {
    if (::mkdirat(dir_fd(dir), name.c_str(), 0700) != 0 && errno != EEXIST) {
        throw_error("cannot create directory " + shown, errno);
    }
    Dir made = open_dir_at(dir, name, shown);
    if (!made) throw SystemError{"not a directory: " + shown};
    return made;
}

Fd open_at(const Dir& dir, const std::string& name, Access access, const std::string& shown, unsigned mode) {
    Fd fd(::openat(dir_fd(dir), name.c_str(), open_flags(access) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode));
    if (fd) return regular_only(std::move(fd), shown);
    int err = errno;
    if (err == ELOOP || is_link_at(dir, name)) throw_link(shown);
    if (not_regular_error(err)) throw_not_regular(shown);
    errno = err;
    return fd;
}

void write_file_atomic_at(const Dir& dir, const std::string& name, std::string_view bytes, const std::string& shown,
                          unsigned mode, bool durable) {
    std::string tmp = ".tmp-" + random_hex(8);
    // O_EXCL never follows a link: a fresh file or an error.
    Fd fd(::openat(dir_fd(dir), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd) throw_error("cannot create a temporary file for " + shown, errno);
    if (!write_all(fd, bytes) || (durable && ::fsync(native(fd)) != 0)) {
        int err = errno;
        ::unlinkat(dir_fd(dir), tmp.c_str(), 0);
        throw_error("cannot write " + shown, err);
    }
    fd.reset();
    if (::renameat(dir_fd(dir), tmp.c_str(), dir_fd(dir), name.c_str()) != 0) {
        int err = errno;
        ::unlinkat(dir_fd(dir), tmp.c_str(), 0);
        throw_error("cannot rename a temporary file to " + shown, err);
    }
}

bool try_remove_at(const Dir& dir, const std::string& name) { return ::unlinkat(dir_fd(dir), name.c_str(), 0) == 0; }

std::vector<std::string> list_dir(const Dir& dir) {
    std::vector<std::string> names;
    // readdir needs a descriptor of its own: it keeps a position in it.
    int fd = ::openat(dir_fd(dir), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw_error("cannot list a directory", errno);
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        int err = errno;
        ::close(fd);
        throw_error("cannot list a directory", err);
    }
    while (dirent* entry = ::readdir(stream)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(stream);
    std::sort(names.begin(), names.end());
    return names;
}

EntryKind entry_kind_at(const Dir& dir, const std::string& name) {
    struct stat st;
    if (::fstatat(dir_fd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::missing;
    if (S_ISLNK(st.st_mode)) return EntryKind::link;
    if (S_ISDIR(st.st_mode)) return EntryKind::directory;
    if (S_ISREG(st.st_mode)) return EntryKind::regular;
    return EntryKind::other;
}

std::optional<std::int64_t> seconds_since_written_at(const Dir& dir, const std::string& name) {
    struct stat st;
    if (::fstatat(dir_fd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return static_cast<std::int64_t>(::time(nullptr) - st.st_mtime);
}

Fd create_new_at(const Dir& dir, const std::string& name, unsigned mode) {
    // O_EXCL never follows a link: a fresh file or an error.
    return Fd(::openat(dir_fd(dir), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
}

bool sync_file(const Fd& file) { return ::fsync(native(file)) == 0; }

bool rename_at(const Dir& from_dir, const std::string& from, const Dir& to_dir, const std::string& to, bool replace) {
    if (replace) return ::renameat(dir_fd(from_dir), from.c_str(), dir_fd(to_dir), to.c_str()) == 0;
    // Without replacing: a new link fails when anything stands at `to`,
    // and then the old name goes. For a moment the file has both names;
    // the only caller renames a temporary file, whose name readers skip.
    // linkat without AT_SYMLINK_FOLLOW links a link itself.
    if (::linkat(dir_fd(from_dir), from.c_str(), dir_fd(to_dir), to.c_str(), 0) != 0) return false;
    // Renamed even if the old name stays: a stale temporary file is
    // removed later.
    (void)::unlinkat(dir_fd(from_dir), from.c_str(), 0);
    return true;
}

Examined open_examined_at(const Dir& dir, const std::string& name) {
    Examined found;
    found.file.reset(::openat(dir_fd(dir), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!found.file) {
        if (errno == ELOOP) found.kind = Examined::Kind::link;
        if (errno == ENXIO) found.kind = Examined::Kind::not_regular;
        return found;  // otherwise taken away meanwhile
    }
    struct stat st;
    if (::fstat(native(found.file), &st) != 0) {
        found.file.reset();
        return found;
    }
    if (!S_ISREG(st.st_mode)) {
        found.file.reset();
        found.kind = Examined::Kind::not_regular;
        return found;
    }
    found.kind = Examined::Kind::regular;
    found.size = static_cast<std::uint64_t>(st.st_size);
    return found;
}

bool lock_waiting(const Fd& file) {
    while (::flock(native(file), LOCK_EX) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

void unlock(const Fd& file) { (void)::flock(native(file), LOCK_UN); }

// The listener's lock is a POSIX record lock (fcntl), which every POSIX
// system has and which another process can look at without taking it
// (F_GETLK). Such a lock belongs to the process, not to the descriptor: the
// process gives it back when it closes any descriptor of the file, and
// F_GETLK does not see the process's own locks. The kiv relies on neither:
// a listener opens listener.lock once and keeps that descriptor for its
// whole life, and a command that looks (listener_running) holds no lock on
// the file while it looks.
LockTry try_lock(const Fd& file) {
    struct flock lock = whole_file(F_WRLCK);
    if (::fcntl(native(file), F_SETLK, &lock) == 0) return LockTry::taken;
    return errno == EAGAIN || errno == EACCES || errno == EINTR ? LockTry::busy : LockTry::failed;
}

std::optional<bool> lock_held_elsewhere(const Fd& file) {
    struct flock probe = whole_file(F_WRLCK);
    if (::fcntl(native(file), F_GETLK, &probe) != 0) return std::nullopt;
    return probe.l_type != F_UNLCK;
}

std::optional<std::string> read_head(const Fd& file, std::size_t size) {
    std::string buf(size, '\0');
    ssize_t n;
    do {
        n = ::pread(native(file), buf.data(), buf.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

bool overwrite(const Fd& file, std::string_view text) {
    return ::pwrite(native(file), text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
           ::ftruncate(native(file), static_cast<off_t>(text.size())) == 0;
}

std::string random_bytes(std::size_t n) {
    std::string raw(n, '\0');
    // getentropy gives at most 256 bytes a call, and all it is asked for.
    constexpr std::size_t most = 256;
    for (std::size_t got = 0; got < n; got += most) {
        if (::getentropy(raw.data() + got, std::min(most, n - got)) != 0) {
            throw_error("cannot get random bytes", errno);
        }
    }
    return raw;
}

std::string join(const std::string& dir, std::string_view name) {
    std::string out = dir;
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

}  // namespace kiv
