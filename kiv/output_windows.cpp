// The standard streams on Windows: bytes go to a pipe or a file unchanged
// (no line end is translated); a console is written as UTF-16, so that
// UTF-8 text shows as it is whatever the console's code page.
#include "kiv/output.h"

#include "kiv/fs.h"
#include "kiv/win32.h"

namespace kiv {
namespace {

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return ::GetConsoleMode(handle, &mode) != 0;
}

bool write_to(DWORD which, std::string_view text) {
    HANDLE handle = ::GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    if (is_console(handle)) {
        std::wstring wide = win32::widen(text);
        std::wstring_view rest = wide;
        while (!rest.empty()) {
            DWORD written = 0;
            if (!::WriteConsoleW(handle, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr)) return false;
            rest.remove_prefix(written);
        }
        return true;
    }
    Fd stream(win32::native_of(handle));
    bool written = write_all(stream, text);
    (void)stream.release();
    return written;
}

}  // namespace

void to_stderr(std::string_view text) { (void)write_to(STD_ERROR_HANDLE, text); }

bool to_stdout(std::string_view text) { return write_to(STD_OUTPUT_HANDLE, text); }

std::optional<std::string> read_stdin_at_most(std::size_t limit) {
    HANDLE handle = ::GetStdHandle(STD_INPUT_HANDLE);
    // No standard input at all reads as an empty one.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return std::string();
    Fd stream(win32::native_of(handle));
    auto text = read_at_most(stream, limit);
    (void)stream.release();
    return text;
}

bool stdin_is_terminal() { return is_console(::GetStdHandle(STD_INPUT_HANDLE)); }

}  // namespace kiv
