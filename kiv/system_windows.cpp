// The system on Windows: arguments and environment are read as UTF-16 and
// turned into UTF-8, and ids that Windows could not keep as the name of a
// directory of their own are refused.
#include "kiv/system.h"

#include "kiv/error.h"
#include "kiv/win32.h"  // before the other headers of the system

#include <sddl.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace kiv {

namespace win32 {

// Empty text returns early because the conversion call treats a length of 0 as an error. Otherwise
// the first call measures and the second fills.
std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    // With flags of 0, invalid UTF-8 becomes replacement characters instead of a failure. The
    // explicit length means that no terminating NUL is counted.
    int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

// Measures and fills like widen, in the other direction; the size is in bytes, so a single "é"
// needs 2.
std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                     nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::string error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    // ALLOCATE_BUFFER makes the call store a pointer of its own, hence the cast of &buffer and the
    // LocalFree below. IGNORE_INSERTS leaves marks such as %1 alone, as no arguments are passed
    // for them.
    DWORD size = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (size != 0 && buffer != nullptr) text = narrow(std::wstring_view(buffer, size));
    if (buffer != nullptr) ::LocalFree(buffer);
    // System messages tend to end in a full stop and a line break; "Access is denied.\r\n" becomes
    // "Access is denied", fit for use inside a longer message.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    if (text.empty()) text = "error " + std::to_string(code);
    return text;
}

// Builds a security descriptor string that grants full access to the current user alone. P keeps
// out entries inherited from the parent directory; OICI, added when `passed_on`, hands the entry
// down to files and directories created inside.
std::wstring owner_only_descriptor(bool passed_on) {
    // Looked up once per process. A failed lookup is remembered as an empty string, so later calls
    // throw as well.
    static const std::wstring sid = [] {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return std::wstring();
        DWORD size = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::string buffer(size, '\0');
        wchar_t* text = nullptr;
        std::wstring found;
        // The Sid pointer leads into `buffer`, which must therefore outlive the conversion to
        // text.
        if (::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
            ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
            found = text;
            ::LocalFree(text);
        }
        ::CloseHandle(token);
        return found;
    }();
    if (sid.empty()) throw SystemError{"cannot read the user who runs kiv"};
    return std::wstring(L"D:P(A;") + (passed_on ? L"OICI" : L"") + L";GA;;;" + sid + L")";
}

// The first word is pushed even for an empty line, so the result has at least one element.
std::vector<std::string> split_command_line(std::wstring_view line) {
    std::vector<std::string> words;
    auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
    std::size_t at = 0;
    // The program's name: no escapes in it.
    std::wstring word;
    bool quoted = false;
    // Quotes here just switch blanks on and off as separators, and a backslash is an ordinary
    // character, as in "C:\Program Files\kiv.exe".
    for (; at < line.size() && (quoted || !blank(line[at])); ++at) {
        if (line[at] == L'"') {
            quoted = !quoted;
        } else {
            word.push_back(line[at]);
        }
    }
    words.push_back(narrow(word));
    for (;;) {
        while (at < line.size() && blank(line[at])) ++at;
        if (at >= line.size()) break;
        word.clear();
        quoted = false;
        while (at < line.size() && (quoted || !blank(line[at]))) {
            // A run of backslashes is counted first, since its meaning depends on whether a quote
            // follows.
            std::size_t backslashes = 0;
            while (at < line.size() && line[at] == L'\\') {
                ++backslashes;
                ++at;
            }
            if (at < line.size() && line[at] == L'"') {
                word.append(backslashes / 2, L'\\');
                if (backslashes % 2 == 1) {
                    word.push_back(L'"');
                } else if (quoted && at + 1 < line.size() && line[at + 1] == L'"') {
                    // A doubled quote inside quotes is one literal quote and quoting goes on; this
                    // step and the one below skip both characters.
                    word.push_back(L'"');
                    ++at;
                } else {
                    quoted = !quoted;
                }
                ++at;
                continue;
            }
            // With no quote after them backslashes stand for themselves, so C:\dir stays intact.
            word.append(backslashes, L'\\');
            // Tested again because the run may have ended at a blank or at the end of the line.
            if (at < line.size() && (quoted || !blank(line[at]))) word.push_back(line[at++]);
        }
        // Pushed even when empty, so that "" on the command line arrives as an empty argument.
        words.push_back(narrow(word));
    }
    return words;
}

}  // namespace win32

void prepare_process() {
    // A command-line tool shows no dialog box for a missing disk or file.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

std::vector<std::string> command_line_arguments(int, char**) {
    // The C runtime's argv is in the ANSI code page; the command line itself
    // is UTF-16, split here by the same rules.
    std::vector<std::string> args = win32::split_command_line(::GetCommandLineW());
    // Drops the program's name, which split_command_line puts first.
    args.erase(args.begin());
    return args;
}

std::optional<std::string> env_value(const char* name) {
    const std::wstring wide_name = win32::widen(name);
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (size == 0) return std::nullopt;  // unset, or empty
        // On success the size leaves out the NUL, so it is below the buffer's; otherwise it is the
        // room needed, NUL included. A value of 300 units first returns 301, then 300 once the
        // buffer has grown. The loop also covers a value that grows between two calls.
        if (size < value.size()) {
            value.resize(size);
            return win32::narrow(value);
        }
        value.resize(size);
    }
}

std::optional<std::string> user_home() {
    // An empty HOME counts as unset and falls through to USERPROFILE.
    if (auto home = env_value("HOME")) return home;
    return env_value("USERPROFILE");
}

long long process_id() { return static_cast<long long>(::GetCurrentProcessId()); }

std::tm utc_time(std::time_t when) {
    std::tm tm{};
    ::gmtime_s(&tm, &when);
    return tm;
}

std::optional<std::string> system_name_problem(std::string_view id) {
    // Also keeps id.back() below from being called on an empty id.
    if (id.empty()) return std::nullopt;
    for (char c : std::string_view("\\:*?\"<>|")) {
        if (id.find(c) != std::string_view::npos) {
            return std::string("an id must not contain '") + c + "' (Windows file names cannot)";
        }
    }
    if (id.back() == '.' || id.back() == ' ') {
        return "an id must not end with a dot or a space (Windows drops them from file names)";
    }
    // CON, NUL, COM1 and the like name devices, with any extension.
    std::string stem(id.substr(0, id.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    // Device names ignore case, so "nul .txt" is cut to "nul" and compared as "NUL". The unsigned
    // char parameter matters because toupper is undefined for negative values, which UTF-8 bytes
    // can be as plain char.
    std::transform(stem.begin(), stem.end(), stem.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    static const std::array<const char*, 4> plain = {"CON", "PRN", "AUX", "NUL"};
    bool reserved = std::find(plain.begin(), plain.end(), stem) != plain.end();
    // The exact length limits this to a single digit from 1 to 9: COM1 is refused, COM0 and COM10
    // pass.
    if (stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) && stem[3] >= '1' &&
        stem[3] <= '9') {
        reserved = true;
    }
    if (reserved) return "an id must not be a name that Windows keeps for a device (CON, NUL, COM1 and the like)";
    return std::nullopt;
}

}  // namespace kiv
