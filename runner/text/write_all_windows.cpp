// Writing on Windows: straight to the handle behind a C runtime descriptor,
// so no line ending is translated, and to a console as UTF-16, so that the
// characters show whatever the console's code page.
#include "runner/text/write_all.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "runner/text/utf8.h"

namespace nk {
namespace {

int errno_of(DWORD error) {
    switch (error) {
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return EPIPE;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        default:
            return EIO;
    }
}

std::optional<WriteFailure> write_wide(HANDLE console, const wchar_t* text, DWORD size) {
    while (size > 0) {
        DWORD written = 0;
        if (!WriteConsoleW(console, text, size, &written, nullptr)) return WriteFailure{errno_of(GetLastError())};
        if (written == 0) return WriteFailure{0};
        text += written;
        size -= written;
    }
    return std::nullopt;
}

// Decodes in pieces into a buffer on the stack, so nothing is allocated;
// ill-formed bytes show as U+FFFD.
std::optional<WriteFailure> write_console(HANDLE console, std::string_view bytes) {
    wchar_t buffer[1024];
    DWORD used = 0;
    while (!bytes.empty()) {
        const Utf8Unit unit = decode_utf8(bytes);
        const char32_t code = unit.code.value_or(0xFFFD);
        if (code >= 0x10000) {
            buffer[used++] = static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
            buffer[used++] = static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            buffer[used++] = static_cast<wchar_t>(code);
        }
        bytes.remove_prefix(unit.length);
        if (used + 2 > sizeof buffer / sizeof buffer[0]) {
            if (auto failure = write_wide(console, buffer, used)) return failure;
            used = 0;
        }
    }
    return write_wide(console, buffer, used);
}

}  // namespace

std::optional<WriteFailure> write_all(int fd, std::string_view bytes) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return WriteFailure{EBADF};
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) return write_console(handle, bytes);
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return WriteFailure{errno_of(GetLastError())};
        if (written == 0) return WriteFailure{0};
        bytes.remove_prefix(written);
    }
    return std::nullopt;
}

int create_file(const std::filesystem::path& path, int) {
    return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

}  // namespace nk
