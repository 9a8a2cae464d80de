// The file helpers on Windows. Paths are UTF-16 at the system's calls and
// long-path capable (\\?\). An opened directory is held without sharing its
// deletion, and with it every directory above it that kiv opened on the way
// down, so none of them can be renamed or replaced while kiv works inside;
// its entries are then reached by path below it. Symbolic links and
// junctions standing at an entry are refused, never followed. Files are
// opened sharing reading, writing and deletion, so that a file another kiv
// reads can still be replaced by an atomic rename, as on POSIX. Handles are
// never inherited.
#include "kiv/fs.h"

#include "kiv/win32.h"  // before the other headers of the system

#include <bcrypt.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace kiv {

struct Dir::State {
    Fd handle;
    std::wstring path;  // full path, \\?\ form
    std::shared_ptr<const State> parent;
};

namespace {

using win32::handle_of;
using win32::native_of;
using win32::widen;

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD share_but_delete = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD directory_access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

HANDLE native(const Fd& fd) { return handle_of(fd.get()); }

// What kiv makes is its user's alone, as modes 0600 and 0700 make it on
// POSIX: an access list of its own that allows that user everything and no
// one else anything. A directory's passes on to what is made in it.
SECURITY_ATTRIBUTES* owner_only(bool directory) {
    static SECURITY_ATTRIBUTES attributes[2] = {};
    static const bool made = [] {
        for (int passed_on = 0; passed_on < 2; ++passed_on) {
            SECURITY_ATTRIBUTES& made = attributes[passed_on];
            made.nLength = sizeof made;
            if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                    win32::owner_only_descriptor(passed_on == 1).c_str(), SDDL_REVISION_1, &made.lpSecurityDescriptor,
                    nullptr)) {
                return false;
            }
        }
        return true;
    }();
    if (!made) throw_error("cannot describe who may open what kiv makes", last_error());
    return &attributes[directory ? 1 : 0];
}

// Keeps the error code of a failure across the clean-up after it.
class KeepError {
public:
    KeepError() : code_(::GetLastError()) {}
    ~KeepError() { ::SetLastError(code_); }
    KeepError(const KeepError&) = delete;
    KeepError& operator=(const KeepError&) = delete;
    DWORD code() const { return code_; }

private:
    DWORD code_;
};

// A path given by the user as a full path the long-path way: \\?\C:\...
// or \\?\UNC\server\share\...; device paths (\\.\) stay as they are.
std::wstring full_path(const std::string& path) {
    std::wstring wide = widen(path);
    if (wide.rfind(L"\\\\?\\", 0) == 0 || wide.rfind(L"\\\\.\\", 0) == 0) return wide;
    DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) return wide;
    std::wstring full(size, L'\0');
    size = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    if (size == 0 || size >= full.size()) return wide;
    full.resize(size);
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// The full path of what `handle` has open, links resolved; `fallback` when
// the system cannot tell.
std::wstring final_path(HANDLE handle, const std::wstring& fallback) {
    std::wstring path(512, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        DWORD size = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (size == 0) return fallback;
        if (size < path.size()) {
            path.resize(size);
            return path;
        }
        path.resize(size + 1);
    }
    return fallback;
}

// The path of the entry `name` of `dir`. A name that would reach another
// directory (a separator, a drive or stream colon, "." or "..") is refused:
// kiv's own names never do.
std::wstring child(const Dir& dir, const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string::npos ||
        name.find('\0') != std::string::npos) {
        throw SystemError{"not a name of an entry in a directory: " + name};
    }
    return dir.state().path + L"\\" + widen(name);
}

bool is_link(DWORD attributes, HANDLE handle) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return true;
    return tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT;
}

// What stands at `path`, links not followed.
EntryKind probe(const std::wstring& path) {
    HANDLE handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return EntryKind::missing;
    Fd held(native_of(handle));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return EntryKind::other;
    if (is_link(info.dwFileAttributes, handle)) return EntryKind::link;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::directory;
    return ::GetFileType(handle) == FILE_TYPE_DISK ? EntryKind::regular : EntryKind::other;
}

// An entry opened without following a link standing there.
struct Opened {
    Fd handle;
    BY_HANDLE_FILE_INFORMATION info{};
    bool link = false;
};

// Opens `path` the way CreateFileW does, but a link is reported (`link`,
// handle closed) rather than followed. Other reparse points (files kept by
// a cloud service, say) are opened through their filter, as usual.
Opened open_entry(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    Opened opened;
    HANDLE handle = ::CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES, share,
                                  disposition == OPEN_EXISTING ? nullptr : owner_only(false), disposition,
                                  flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return opened;
    opened.handle.reset(native_of(handle));
    if (!::GetFileInformationByHandle(handle, &opened.info)) {
        KeepError keep;
        opened.handle.reset();
        return opened;
    }
    if ((opened.info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return opened;
    if (is_link(opened.info.dwFileAttributes, handle)) {
        opened.handle.reset();
        opened.link = true;
        return opened;
    }
    opened.handle.reset();
    handle = ::CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return opened;
    opened.handle.reset(native_of(handle));
    if (!::GetFileInformationByHandle(handle, &opened.info)) {
        KeepError keep;
        opened.handle.reset();
    }
    return opened;
}

bool is_directory(const Opened& opened) { return (opened.info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

bool is_regular(const Opened& opened) {
    return !is_directory(opened) && ::GetFileType(native(opened.handle)) == FILE_TYPE_DISK;
}

DWORD desired_access(Access access) {
    switch (access) {
        case Access::read:
            return GENERIC_READ;
        case Access::write_create:
            return GENERIC_WRITE;
        case Access::read_write_create:
            return GENERIC_READ | GENERIC_WRITE;
        case Access::append_create:
            // Without FILE_WRITE_DATA every write goes to the end of the file.
            return FILE_APPEND_DATA | SYNCHRONIZE;
    }
    return GENERIC_READ;
}

DWORD disposition(Access access) { return access == Access::read ? OPEN_EXISTING : OPEN_ALWAYS; }

Dir make_dir_handle(Fd handle, std::wstring path, std::shared_ptr<const Dir::State> parent) {
    auto state = std::make_shared<Dir::State>();
    state->handle = std::move(handle);
    state->path = std::move(path);
    state->parent = std::move(parent);
    return Dir(std::move(state));
}

// A file that another process holds open cannot be replaced (and, held
// without sharing its deletion, not removed) until it lets go: another kiv
// reading a record holds it for a moment, a virus scanner or an indexer
// for a little longer. Such a rename or removal is tried again for up to a
// second, at growing intervals.
bool busy(DWORD code) {
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED;
}

// Whether a failure on `path` may be another's hold on it, not something
// that waiting cannot mend (a directory, a read-only file).
bool may_be_held(const std::wstring& path) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes == INVALID_FILE_ATTRIBUTES ||
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
}

template <typename Call>
bool retried(Call call) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (auto pause = std::chrono::milliseconds(1);; pause = std::min(2 * pause, std::chrono::milliseconds(50))) {
        if (call()) return true;
        if (!busy(::GetLastError()) || std::chrono::steady_clock::now() >= give_up) return false;
        KeepError keep;
        std::this_thread::sleep_for(pause);
    }
}

OVERLAPPED at_offset(std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

}  // namespace

void Fd::reset(Native handle) {
    if (handle_ != none) ::CloseHandle(handle_of(handle_));
    handle_ = handle;
}

int last_error() { return static_cast<int>(::GetLastError()); }

void throw_error(const std::string& what, int err) {
    throw SystemError{what + ": " + win32::error_text(static_cast<DWORD>(err))};
}

bool is_missing(int err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

bool already_exists(int err) { return err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS; }

bool write_all(const Fd& file, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(native(file), bytes.data(), chunk, &written, nullptr)) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

namespace {

// One read: the bytes read (0 at the end), or -1 on error. The end of a
// pipe whose writer has gone is an end, not an error.
long long read_once(const Fd& file, char* buffer, DWORD size) {
    DWORD got = 0;
    if (::ReadFile(native(file), buffer, size, &got, nullptr)) return got;
    DWORD code = ::GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
    return -1;
}

}  // namespace

std::optional<std::string> read_all(const Fd& file) {
    std::string out;
    char buf[65536];
    for (;;) {
        long long n = read_once(file, buf, sizeof buf);
        if (n < 0) return std::nullopt;
        if (n == 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> read_at_most(const Fd& file, std::size_t limit) {
    std::string out;
    char buf[65536];
    while (out.size() <= limit) {
        std::size_t want = std::min(sizeof buf, limit + 1 - out.size());
        long long n = read_once(file, buf, static_cast<DWORD>(want));
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

Fd open_regular(const std::string& path, Access access) {
    std::wstring full = full_path(path);
    HANDLE handle = ::CreateFileW(full.c_str(), desired_access(access) | FILE_READ_ATTRIBUTES, share_all, nullptr,
                                  disposition(access), FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        KeepError keep;
        DWORD attributes = ::GetFileAttributesW(full.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) throw_not_regular(path);
        return Fd();
    }
    Fd fd(native_of(handle));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) throw_error("cannot examine " + path, last_error());
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || ::GetFileType(handle) != FILE_TYPE_DISK) {
        throw_not_regular(path);
    }
    return fd;
}

void make_dir(const std::string& path) {
    std::wstring full = full_path(path);
    if (!::CreateDirectoryW(full.c_str(), owner_only(true)) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        throw_error("cannot create directory " + path, last_error());
    }
    if (!open_dir(path)) throw SystemError{"not a directory: " + path};
}

Dir open_dir(const std::string& path) {
    std::wstring full = full_path(path);
    HANDLE handle = ::CreateFileW(full.c_str(), directory_access, share_but_delete, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        int err = last_error();
        if (is_missing(err) || err == ERROR_DIRECTORY || err == ERROR_INVALID_NAME) return Dir();
        throw_error("cannot open " + path, err);
    }
    Fd held(native_of(handle));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) throw_error("cannot open " + path, last_error());
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Dir();
    // The tool home may be a link (where it lives is the user's choice): it
    // is resolved once, here.
    std::wstring resolved = final_path(handle, full);
    return make_dir_handle(std::move(held), std::move(resolved), nullptr);
}

bool is_link_at(const Dir& dir, const std::string& name) { return probe(child(dir, name)) == EntryKind::link; }

Dir open_dir_at(const Dir& dir, const std::string& name, const std::string& shown) {
    std::wstring path = child(dir, name);
    Opened opened = open_entry(path, directory_access, share_but_delete, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (opened.link) throw_link(shown);
    if (!opened.handle) {
        int err = last_error();
        if (is_missing(err) || err == ERROR_DIRECTORY) return Dir();
        throw_error("cannot open " + shown, err);
    }
    if (!is_directory(opened)) return Dir();
    return make_dir_handle(std::move(opened.handle), std::move(path), dir.shared_state());
}

Dir make_dir_at(const Dir& dir, const std::string& name, const std::string& shown) {
    if (!::CreateDirectoryW(child(dir, name).c_str(), owner_only(true)) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        throw_error("cannot create directory " + shown, last_error());
    }
    Dir made = open_dir_at(dir, name, shown);
    if (!made) throw SystemError{"not a directory: " + shown};
    return made;
}

Fd open_at(const Dir& dir, const std::string& name, Access access, const std::string& shown, unsigned) {
    std::wstring path = child(dir, name);
    Opened opened = open_entry(path, desired_access(access), share_all, disposition(access), FILE_ATTRIBUTE_NORMAL);
    if (opened.link) throw_link(shown);
    if (!opened.handle) {
        KeepError keep;
        EntryKind kind = probe(path);
        if (kind == EntryKind::link) throw_link(shown);
        if (kind == EntryKind::directory || kind == EntryKind::other) throw_not_regular(shown);
        return Fd();
    }
    if (!is_regular(opened)) throw_not_regular(shown);
    return std::move(opened.handle);
}

void write_file_atomic_at(const Dir& dir, const std::string& name, std::string_view bytes, const std::string& shown,
                          unsigned, bool durable) {
    const std::string tmp = ".tmp-" + random_hex(8);
    const std::wstring tmp_path = child(dir, tmp);
    Fd fd = create_new_at(dir, tmp);
    if (!fd) throw_error("cannot create a temporary file for " + shown, last_error());
    if (!write_all(fd, bytes) || (durable && !sync_file(fd))) {
        int err = last_error();
        fd.reset();
        ::DeleteFileW(tmp_path.c_str());
        throw_error("cannot write " + shown, err);
    }
    fd.reset();
    if (!rename_at(dir, tmp, dir, name, true)) {
        int err = last_error();
        ::DeleteFileW(tmp_path.c_str());
        throw_error("cannot rename a temporary file to " + shown, err);
    }
}

bool try_remove_at(const Dir& dir, const std::string& name) {
    std::wstring path = child(dir, name);
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    // A link to a directory is removed as a directory; a directory itself
    // is not removed, as unlink would not.
    bool directory_link =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    auto remove = [&] { return directory_link ? ::RemoveDirectoryW(path.c_str()) != 0 : ::DeleteFileW(path.c_str()) != 0; };
    if (!directory_link && !may_be_held(path)) return remove();
    return retried(remove);
}

std::vector<std::string> list_dir(const Dir& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry{};
    const std::wstring pattern = dir.state().path + L"\\*";
    HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        if (::GetLastError() == ERROR_FILE_NOT_FOUND) return names;
        throw_error("cannot list a directory", last_error());
    }
    do {
        std::wstring_view name = entry.cFileName;
        if (name != L"." && name != L"..") names.push_back(win32::narrow(name));
    } while (::FindNextFileW(find, &entry));
    DWORD code = ::GetLastError();
    ::FindClose(find);
    if (code != ERROR_NO_MORE_FILES) throw_error("cannot list a directory", static_cast<int>(code));
    std::sort(names.begin(), names.end());
    return names;
}

EntryKind entry_kind_at(const Dir& dir, const std::string& name) { return probe(child(dir, name)); }

std::optional<std::int64_t> seconds_since_written_at(const Dir& dir, const std::string& name) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(child(dir, name).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    FILETIME now_time{};
    ::GetSystemTimeAsFileTime(&now_time);
    auto ticks = [](const FILETIME& t) {
        return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    // FILETIME counts 100 ns.
    return (ticks(now_time) - ticks(data.ftLastWriteTime)) / 10'000'000;
}

Fd create_new_at(const Dir& dir, const std::string& name, unsigned) {
    // CREATE_NEW fails for whatever stands there, a link included.
    HANDLE handle = ::CreateFileW(child(dir, name).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, share_all,
                                  owner_only(false), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle == INVALID_HANDLE_VALUE ? Fd() : Fd(native_of(handle));
}

bool sync_file(const Fd& file) { return ::FlushFileBuffers(native(file)) != 0; }

bool rename_at(const Dir& from_dir, const std::string& from, const Dir& to_dir, const std::string& to, bool replace) {
    const std::wstring source = child(from_dir, from);
    const std::wstring target = child(to_dir, to);
    const DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING : 0;
    auto move = [&] { return ::MoveFileExW(source.c_str(), target.c_str(), flags) != 0; };
    if (!replace || !may_be_held(target)) return move();
    return retried(move);
}

Examined open_examined_at(const Dir& dir, const std::string& name) {
    Examined found;
    std::wstring path = child(dir, name);
    Opened opened = open_entry(path, GENERIC_READ, share_all, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (opened.link) {
        found.kind = Examined::Kind::link;
        return found;
    }
    if (!opened.handle) {
        EntryKind kind = probe(path);
        if (kind == EntryKind::link) found.kind = Examined::Kind::link;
        if (kind == EntryKind::directory || kind == EntryKind::other) found.kind = Examined::Kind::not_regular;
        return found;  // otherwise taken away meanwhile
    }
    if (!is_regular(opened)) {
        found.kind = Examined::Kind::not_regular;
        return found;
    }
    found.kind = Examined::Kind::regular;
    found.size = (static_cast<std::uint64_t>(opened.info.nFileSizeHigh) << 32) | opened.info.nFileSizeLow;
    found.file = std::move(opened.handle);
    return found;
}

bool lock_waiting(const Fd& file) {
    OVERLAPPED whole{};
    return ::LockFileEx(native(file), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) != 0;
}

void unlock(const Fd& file) {
    OVERLAPPED whole{};
    (void)::UnlockFileEx(native(file), 0, MAXDWORD, MAXDWORD, &whole);
}

LockTry try_lock(const Fd& file) {
    OVERLAPPED whole{};
    if (::LockFileEx(native(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                     &whole)) {
        return LockTry::taken;
    }
    DWORD code = ::GetLastError();
    return code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING ? LockTry::busy : LockTry::failed;
}

std::optional<bool> lock_held_elsewhere(const Fd& file) {
    // A shared lock is refused while anyone holds the exclusive one; taken,
    // it is given back at once.
    OVERLAPPED whole{};
    if (::LockFileEx(native(file), LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
        unlock(file);
        return false;
    }
    DWORD code = ::GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return true;
    return std::nullopt;
}

std::optional<std::string> read_head(const Fd& file, std::size_t size) {
    std::string buf(size, '\0');
    OVERLAPPED start = at_offset(0);
    DWORD got = 0;
    if (!::ReadFile(native(file), buf.data(), static_cast<DWORD>(size), &got, &start)) {
        if (::GetLastError() != ERROR_HANDLE_EOF) return std::nullopt;
        got = 0;
    }
    buf.resize(got);
    return buf;
}

bool overwrite(const Fd& file, std::string_view text) {
    std::uint64_t offset = 0;
    while (offset < text.size()) {
        OVERLAPPED at = at_offset(offset);
        DWORD written = 0;
        if (!::WriteFile(native(file), text.data() + offset, static_cast<DWORD>(text.size() - offset), &written, &at)) {
            return false;
        }
        offset += written;
    }
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(text.size());
    return ::SetFilePointerEx(native(file), end, nullptr, FILE_BEGIN) && ::SetEndOfFile(native(file));
}

std::string random_bytes(std::size_t n) {
    std::string raw(n, '\0');
    NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(raw.data()), static_cast<ULONG>(n),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
        throw SystemError{"cannot get random bytes: status " + std::to_string(static_cast<unsigned long>(status))};
    }
    return raw;
}

std::string join(const std::string& dir, std::string_view name) {
    std::string out = dir;
    if (!out.empty() && out.back() != '/' && out.back() != '\\') out.push_back('/');
    out.append(name);
    return out;
}

}  // namespace kiv
