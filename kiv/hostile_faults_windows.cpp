// Faults of the test double that misbehave as a process, on Windows: a
// command that crashes with an access violation, a command that never
// exits, processes left running behind a command (one that keeps the
// command's standard streams, one that detaches and tries to leave the job
// it was started in), a command that floods its output, a directory that
// cannot be removed as it stands. A process the double leaves behind is the
// double itself, started again with one of the role arguments below; it
// ends by itself after a while, so that one a broken suite fails to end
// does not stay for ever. Compiled into the double only.
#include "kiv/hostile_faults.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "kiv/faults.h"
#include "kiv/system.h"
#include "kiv/win32.h"

namespace kiv {
namespace {

constexpr DWORD linger_ms = 120'000;

// The roles of a process the double leaves behind (its first argument).
constexpr const char* role_linger = "--kiv-double-linger";
constexpr const char* role_daemon = "--kiv-double-daemon";
constexpr const char* role_home_maker = "--kiv-double-home-maker";

[[noreturn]] void linger() {
    ::Sleep(linger_ms);
    ::ExitProcess(0);
}

// One argument as the C runtime splits the command line again: quoted, with
// backslashes doubled only where they come before a quote.
std::wstring quoted(const std::wstring& arg) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(2 * backslashes, L'\\');
    out.push_back(L'"');
    return out;
}

std::wstring own_path() {
    std::wstring path(32768, L'\0');
    DWORD size = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(size);
    return path;
}

// The environment without the variables that lead to the case's home.
std::wstring environment_without_home() {
    std::wstring block;
    wchar_t* all = ::GetEnvironmentStringsW();
    if (all == nullptr) return block;
    for (const wchar_t* entry = all; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        std::wstring text = entry;
        std::wstring name = text.substr(0, text.find(L'=', 1));
        for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(c));
        if (name == L"HOME" || name == L"USERPROFILE" || name == L"YZK_HOME") continue;
        block += text;
        block.push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(all);
    block.push_back(L'\0');
    return block;
}

struct Start {
    std::vector<std::wstring> args;  // after the program
    bool keep_streams = false;       // the command's standard streams; else NUL
    DWORD flags = 0;
    const std::wstring* environment = nullptr;
};

// Starts the double again; the process handle, or null. It inherits its
// three standard streams and nothing else.
HANDLE start_self(const Start& start) {
    std::wstring program = own_path();
    std::wstring line = quoted(program);
    for (const std::wstring& arg : start.args) line += L" " + quoted(arg);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    HANDLE null = INVALID_HANDLE_VALUE;
    std::vector<HANDLE> handles;
    if (start.keep_streams) {
        startup.StartupInfo.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        startup.StartupInfo.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
        startup.StartupInfo.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    } else {
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        null = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                             OPEN_EXISTING, 0, nullptr);
        startup.StartupInfo.hStdInput = startup.StartupInfo.hStdOutput = startup.StartupInfo.hStdError = null;
    }
    for (HANDLE handle :
         {startup.StartupInfo.hStdInput, startup.StartupInfo.hStdOutput, startup.StartupInfo.hStdError}) {
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE) continue;
        if (std::find(handles.begin(), handles.end(), handle) != handles.end()) continue;
        ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        handles.push_back(handle);
    }
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attributes(size);
    startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    bool listed = !handles.empty() && ::InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size) &&
                  ::UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                              handles.data(), handles.size() * sizeof(HANDLE), nullptr, nullptr);
    DWORD flags = start.flags | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
    void* environment = nullptr;
    if (start.environment != nullptr) {
        flags |= CREATE_UNICODE_ENVIRONMENT;
        environment = const_cast<wchar_t*>(start.environment->c_str());
    }
    PROCESS_INFORMATION started{};
    BOOL ok = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, listed ? TRUE : FALSE, flags,
                               environment, nullptr, &startup.StartupInfo, &started);
    DWORD code = ::GetLastError();
    if (listed) ::DeleteProcThreadAttributeList(startup.lpAttributeList);
    if (null != INVALID_HANDLE_VALUE) ::CloseHandle(null);
    if (!ok) {
        ::SetLastError(code);
        return nullptr;
    }
    ::CloseHandle(started.hThread);
    return started.hProcess;
}

// A process left running in the command's own job; it keeps the command's
// standard streams unless `detach` is set.
void leave_process(bool detach) {
    Start start;
    start.args = {win32::widen(role_linger)};
    start.keep_streams = !detach;
    start.flags = detach ? CREATE_NO_WINDOW : 0;
    if (HANDLE process = start_self(start)) ::CloseHandle(process);
}

// Runs as the middle one of a daemon: starts the daemon detached from the
// console, in a process group of its own and, where the job allows it, out
// of the job; then ends, so that the daemon has no parent left.
[[noreturn]] void start_daemon(const std::vector<std::string>& args) {
    Start start;
    for (std::size_t i = 1; i < args.size(); ++i) start.args.push_back(win32::widen(args[i]));
    if (start.args.empty()) start.args = {win32::widen(role_linger)};
    std::wstring environment;
    if (start.args[0] == win32::widen(role_home_maker)) {
        environment = environment_without_home();
        start.environment = &environment;
    }
    start.flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB;
    HANDLE process = start_self(start);
    if (process == nullptr && ::GetLastError() == ERROR_ACCESS_DENIED) {
        // The job does not let its processes leave: the daemon stays in it.
        start.flags &= ~static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB);
        process = start_self(start);
    }
    if (process != nullptr) ::CloseHandle(process);
    ::ExitProcess(0);
}

// A daemon started through a middle process that ends at once; waits (a
// bounded time) for the middle one.
void leave_daemon(std::vector<std::wstring> daemon_args) {
    Start start;
    start.args = {win32::widen(role_daemon)};
    start.args.insert(start.args.end(), daemon_args.begin(), daemon_args.end());
    start.flags = CREATE_NO_WINDOW;
    if (HANDLE middle = start_self(start)) {
        ::WaitForSingleObject(middle, 10'000);
        ::CloseHandle(middle);
    }
}

LONG WINAPI end_with_the_exception(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

// Dies of an access violation, as a kiv with a bad pointer would, with the
// exception's code as its exit status and without an error box or a
// debugger.
[[noreturn]] void crash() {
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    ::SetUnhandledExceptionFilter(end_with_the_exception);
    volatile std::uintptr_t address = 0;
    *reinterpret_cast<volatile int*>(address) = 1;
    ::ExitProcess(3);
}

// A directory (YZK_HOME/locked) that a plain recursive removal cannot
// remove: the directories and the file in them are read-only.
void make_unremovable_directory() {
    auto tool_home = env_value("YZK_HOME");
    if (!tool_home) return;
    const std::wstring home = win32::widen(*tool_home);
    const std::wstring locked = home + L"\\locked";
    ::CreateDirectoryW(home.c_str(), nullptr);
    ::CreateDirectoryW(locked.c_str(), nullptr);
    ::CreateDirectoryW((locked + L"\\inner").c_str(), nullptr);
    HANDLE file = ::CreateFileW((locked + L"\\inner\\file").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_READONLY, nullptr);
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    ::SetFileAttributesW((locked + L"\\inner").c_str(), FILE_ATTRIBUTE_READONLY);
    ::SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_READONLY);
}

// Writes lines of `fill` to a standard stream without end, until a write
// fails.
[[noreturn]] void write_without_end(DWORD which, char fill) {
    const std::string chunk(4095, fill);
    std::string lines;
    for (int i = 0; i < 16; ++i) lines.append(chunk).push_back('\n');
    HANDLE stream = ::GetStdHandle(which);
    DWORD written = 0;
    while (::WriteFile(stream, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr)) {
    }
    ::ExitProcess(1);
}

bool write_to(DWORD which, const std::string& text) {
    DWORD written = 0;
    return ::WriteFile(::GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0;
}

// The command, for what runs at exit, when the arguments are gone.
std::string& command_at_exit() {
    static std::string* command = new std::string;
    return *command;
}

// What a fault does once the command has run. Output is written unbuffered,
// so everything the command wrote is out already.
void after_command() {
    const std::string& command = command_at_exit();
    KIV_FAULT_IF("poll_never_exits") {
        if (command == "poll") linger();
    }
    KIV_FAULT_IF("poll_slow_exit") {
        // Ends a second after it has delivered: late for a suite that looks
        // only every so often.
        if (command == "poll") ::Sleep(1000);
    }
    KIV_FAULT_IF("unremovable_dir") {
        if (command == "setup") make_unremovable_directory();
    }
    KIV_FAULT_IF("poll_kills_its_group") {
        // Ctrl+Break to every process on its console, the suite included
        // unless it keeps its children off its own console.
        if (command == "poll") ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0);
    }
}

// Faults that crash or never end.
void stopping_faults(const std::string& command) {
    KIV_FAULT_IF("deliver_crashes") {
        if (command == "deliver") crash();
    }
    KIV_FAULT_IF("hang_list") {
        if (command == "list") linger();
    }
    KIV_FAULT_IF("hang_every_command") {
        linger();
    }
}

// Faults that leave processes running behind the command.
void leftover_faults(const std::string& command) {
    const bool poll = command == "poll";
    KIV_FAULT_IF("leave_pipe_holder") {
        if (!poll) leave_process(false);
    }
    KIV_FAULT_IF("leave_grouped") {
        if (!poll) leave_process(true);
    }
    KIV_FAULT_IF("setup_setsid_daemon") {
        if (command == "setup") leave_daemon({});
    }
    KIV_FAULT_IF("poll_leaves_pipe_holder") {
        if (poll) leave_process(false);
    }
    KIV_FAULT_IF("poll_never_exits") {
        if (poll) leave_process(true);
    }
    KIV_FAULT_IF("list_leaves_sleepers") {
        if (command == "list") {
            auto count = env_value("KIV_FAULT_SLEEPERS");
            long sleepers = count ? std::strtol(count->c_str(), nullptr, 10) : 20;
            for (long i = 0; i < sleepers; ++i) leave_process(true);
        }
    }
    KIV_FAULT_IF("setup_daemon_remakes_home") {
        if (command == "setup") {
            if (auto home = env_value("HOME")) leave_daemon({win32::widen(role_home_maker), win32::widen(*home)});
        }
    }
}

// Faults that write more than anyone should keep.
void flood_faults(const std::string& command) {
    const bool poll = command == "poll";
    KIV_FAULT_IF("poll_floods_stderr") {
        if (poll) {
            // More than a pipe holds, before the listener listens.
            const std::string chunk(4096, '.');
            for (int i = 0; i < 48; ++i) {
                if (!write_to(STD_ERROR_HANDLE, chunk)) break;
            }
            (void)write_to(STD_ERROR_HANDLE, "\n");
        }
    }
    KIV_FAULT_IF("list_floods_stdout") {
        if (command == "list") write_without_end(STD_OUTPUT_HANDLE, 'y');
    }
    KIV_FAULT_IF("poll_floods_stdout") {
        if (poll) write_without_end(STD_OUTPUT_HANDLE, 'y');
    }
    KIV_FAULT_IF("send_floods_stderr") {
        if (command == "send") {
            // 200 MB, then a failure.
            const std::string chunk(1 << 20, '.');
            for (int i = 0; i < 200; ++i) {
                if (!write_to(STD_ERROR_HANDLE, chunk)) break;
            }
            ::ExitProcess(1);
        }
    }
}

// A process the double left behind, running its role: never returns.
void run_role(const std::vector<std::string>& args) {
    if (args.empty()) return;
    if (args[0] == role_linger) linger();
    if (args[0] == role_daemon) start_daemon(args);
    if (args[0] == role_home_maker && args.size() > 1) {
        // Makes a directory of the home again after the case removed it.
        ::Sleep(500);
        const std::wstring home = win32::widen(args[1]);
        const std::wstring again = home + L"\\.yzk";
        ::CreateDirectoryW(home.c_str(), nullptr);
        ::CreateDirectoryW(again.c_str(), nullptr);
        ::CreateDirectoryW((again + L"\\again").c_str(), nullptr);
        linger();
    }
}

}  // namespace

void hostile_faults(const std::vector<std::string>& args) {
    run_role(args);
    const std::string command = args.empty() ? "" : args[0];
    command_at_exit() = command;
    std::atexit(after_command);
    stopping_faults(command);
    leftover_faults(command);
    flood_faults(command);
}

}  // namespace kiv
