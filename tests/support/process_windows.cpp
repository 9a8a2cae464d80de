// Starting a program from a test on Windows. The arguments travel as one
// command line, each quoted so that the Microsoft C runtime's rules give it
// back unchanged, and no shell sees them. The child's standard streams are
// given to it alone (PROC_THREAD_ATTRIBUTE_HANDLE_LIST): a child started at
// the same time by another thread never holds them. The test's ends of its
// pipes are overlapped named pipes, all served by one wait loop, as poll
// serves them on POSIX. Each child runs in a job object of its own,
// assigned while it is still suspended, that ends whatever is left in it
// when the Process goes (or, for a released one, when the test ends);
// every wait on it is on its process handle.
#include "tests/support/process.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace nk::test {
namespace {

// The exit status of a child that the test ended: a signal it was sent, in
// POSIX terms, rather than an exit.
constexpr DWORD ended_by_test = 0x4E4B0009;
constexpr int sigkill = 9;

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                     nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

[[noreturn]] void fail(const std::string& what, DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD size = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = size != 0 && buffer != nullptr ? narrow(std::wstring_view(buffer, size)) : "";
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
    if (text.empty()) text = "error " + std::to_string(code);
    throw std::runtime_error(what + ": " + text);
}

// One argument as the Microsoft C runtime (and CommandLineToArgvW) reads it
// back: quoted when it is empty or holds a blank or a quote; inside quotes
// backslashes are doubled where they come before a quote (or the closing
// one) and a quote is escaped with a backslash.
std::wstring quote_argument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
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

bool same_name(const std::string& a, const std::string& b) {
    std::wstring wa = widen(a);
    std::wstring wb = widen(b);
    return ::CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(), static_cast<int>(wb.size()),
                                  TRUE) == CSTR_EQUAL;
}

// The name of an entry NAME=VALUE; the hidden entries of the current
// directories (=C:=C:\dir) have a name that starts with '='.
std::string name_of(const std::string& entry) { return entry.substr(0, entry.find('=', 1)); }

// Milliseconds to `deadline`, at most a minute; INFINITE without one.
DWORD wait_ms(Process::Clock::time_point deadline) {
    if (deadline == Process::Clock::time_point::max()) return INFINITE;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Process::Clock::now());
    if (left.count() <= 0) return 0;
    return left.count() > 60'000 ? 60'000 : static_cast<DWORD>(left.count());
}

// The test's end of one of the child's standard streams, with the one
// overlapped operation that may be under way on it.
struct Channel {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED overlapped{};
    bool pending = false;
    std::string buffer = std::string(65536, '\0');

    Channel() = default;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    ~Channel() {
        close();
        ::CloseHandle(event);
    }

    bool open() const { return pipe != INVALID_HANDLE_VALUE; }

    // Calls off an operation under way and waits for it to let go of the
    // buffer, then closes the pipe.
    void close() {
        if (!open()) return;
        if (pending) {
            ::CancelIoEx(pipe, &overlapped);
            DWORD ignored = 0;
            ::GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
            pending = false;
        }
        ::CloseHandle(pipe);
        pipe = INVALID_HANDLE_VALUE;
    }

    void prepare() {
        overlapped = OVERLAPPED{};
        overlapped.hEvent = event;
    }

    // Starts a read unless one is under way; a stream that has ended (or
    // failed) is closed.
    void start_read() {
        if (!open() || pending) return;
        prepare();
        if (::ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &overlapped) ||
            ::GetLastError() == ERROR_IO_PENDING) {
            pending = true;
            return;
        }
        close();
    }

    // Takes what a finished read brought.
    void finish_read(std::string& into) {
        if (!pending) return;
        DWORD got = 0;
        if (::GetOverlappedResult(pipe, &overlapped, &got, FALSE)) {
            pending = false;
            into.append(buffer.data(), got);
            return;
        }
        if (::GetLastError() == ERROR_IO_INCOMPLETE) return;
        pending = false;  // the writers have gone (ERROR_BROKEN_PIPE), or it failed
        close();
    }
};

// A pipe for one of the child's streams: the test's end overlapped and not
// inheritable, the child's end synchronous (as programs expect) and made
// inheritable only to be listed for that child.
struct PipePair {
    HANDLE ours = INVALID_HANDLE_VALUE;
    HANDLE theirs = INVALID_HANDLE_VALUE;
};

PipePair make_pipe(bool child_reads) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0;; ++attempt) {
        const std::wstring name = L"\\\\.\\pipe\\nk-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(counter++) + L"-" + std::to_wstring(::GetTickCount64());
        const DWORD mode = (child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) | FILE_FLAG_OVERLAPPED |
                           FILE_FLAG_FIRST_PIPE_INSTANCE;
        PipePair pair;
        pair.ours = ::CreateNamedPipeW(name.c_str(), mode,
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                       65536, 65536, 0, nullptr);
        if (pair.ours == INVALID_HANDLE_VALUE) {
            if (::GetLastError() == ERROR_ACCESS_DENIED && attempt < 100) continue;  // the name is taken
            fail("cannot make a pipe", ::GetLastError());
        }
        pair.theirs = ::CreateFileW(name.c_str(), (child_reads ? GENERIC_READ : GENERIC_WRITE) | FILE_READ_ATTRIBUTES,
                                    0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (pair.theirs == INVALID_HANDLE_VALUE) {
            DWORD code = ::GetLastError();
            ::CloseHandle(pair.ours);
            fail("cannot open a pipe", code);
        }
        return pair;
    }
}

HANDLE open_null(bool for_reading) {
    HANDLE null = ::CreateFileW(L"NUL", for_reading ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (null == INVALID_HANDLE_VALUE) fail("cannot open NUL", ::GetLastError());
    return null;
}

// A copy of one of the test's own standard streams; null when it has none.
HANDLE copy_own(DWORD which) {
    HANDLE own = ::GetStdHandle(which);
    if (own == nullptr || own == INVALID_HANDLE_VALUE) return nullptr;
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

// The job a child runs in: ended as a whole, and when its last handle
// closes; an unhandled exception ends its process at once, with the
// exception's code, instead of calling a debugger.
HANDLE make_job() {
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) fail("cannot make a job object", ::GetLastError());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        DWORD code = ::GetLastError();
        ::CloseHandle(job);
        fail("cannot set up a job object", code);
    }
    return job;
}

std::vector<wchar_t> environment_block(const std::vector<std::string>& entries) {
    std::vector<wchar_t> block;
    for (const std::string& entry : entries) {
        std::wstring wide = widen(entry);
        block.insert(block.end(), wide.begin(), wide.end());
        block.push_back(L'\0');
    }
    if (block.empty()) block.push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

}  // namespace

struct Process::Impl {
    HANDLE process = nullptr;
    HANDLE job = nullptr;
    pid_t pid = -1;
    bool own_group = false;
    bool reaped = false;
    int ended_by = 0;  // the signal the test ended it with, 0 while it did not
    Channel in;
    Channel out;
    Channel err;
    std::string pending_in;
    std::string out_text;
    std::string err_text;
    ProcessResult result;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        if (process != nullptr) ::CloseHandle(process);
        if (job != nullptr) ::CloseHandle(job);
    }

    void close_pipes() {
        in.close();
        out.close();
        err.close();
    }

    void start_write() {
        if (!in.open() || in.pending) return;
        if (pending_in.empty()) {
            in.close();
            return;
        }
        in.prepare();
        const DWORD size = static_cast<DWORD>(std::min(pending_in.size(), in.buffer.size()));
        in.buffer.assign(pending_in, 0, size);
        if (::WriteFile(in.pipe, in.buffer.data(), size, nullptr, &in.overlapped) ||
            ::GetLastError() == ERROR_IO_PENDING) {
            in.pending = true;
            return;
        }
        pending_in.clear();  // the child went away
        in.close();
    }

    void finish_write() {
        if (!in.pending) return;
        DWORD written = 0;
        if (::GetOverlappedResult(in.pipe, &in.overlapped, &written, FALSE)) {
            in.pending = false;
            pending_in.erase(0, written);
            if (pending_in.empty()) in.close();
            return;
        }
        if (::GetLastError() == ERROR_IO_INCOMPLETE) return;
        in.pending = false;
        pending_in.clear();  // the child went away
        in.close();
    }

    // One round of waiting on the pipes; false when the deadline passed first.
    bool pump(Clock::time_point deadline) {
        out.start_read();
        err.start_read();
        start_write();
        HANDLE waits[3];
        DWORD count = 0;
        for (Channel* channel : {&out, &err, &in}) {
            if (channel->pending) waits[count++] = channel->event;
        }
        if (count == 0) return true;
        const DWORD timeout = wait_ms(deadline);
        if (timeout == 0) return false;
        const DWORD woke = ::WaitForMultipleObjects(count, waits, FALSE, timeout);
        if (woke == WAIT_FAILED) fail("cannot wait for a child's output", ::GetLastError());
        if (woke == WAIT_TIMEOUT) return Clock::now() < deadline;
        out.finish_read(out_text);
        err.finish_read(err_text);
        finish_write();
        return true;
    }

    // Ends the child, and with own_group everything in its job.
    void kill_child(int signal) {
        if (process == nullptr || reaped) return;
        if (ended_by == 0) ended_by = signal;
        if (own_group) ::TerminateJobObject(job, ended_by_test);
        ::TerminateProcess(process, ended_by_test);
    }

    // Waits for the child's end, ending it at `deadline` if it has not ended
    // by then; the wait after that is bounded too.
    void reap(Clock::time_point deadline) {
        for (;;) {
            DWORD woke = ::WaitForSingleObject(process, result.timed_out ? 10'000 : wait_ms(deadline));
            if (woke == WAIT_OBJECT_0 || result.timed_out) break;
            if (woke == WAIT_FAILED) fail("cannot wait for a child", ::GetLastError());
            if (Clock::now() >= deadline) {
                kill_child(sigkill);
                result.timed_out = true;
            }
        }
        reaped = true;
        DWORD code = STILL_ACTIVE;
        ::GetExitCodeProcess(process, &code);
        if (code == STILL_ACTIVE) return;
        if (ended_by != 0 && code == ended_by_test) {
            result.signal = ended_by;
        } else {
            result.exit_code = static_cast<int>(code);
        }
    }
};

std::vector<std::string> environment_with(const EnvChanges& changes, std::optional<std::vector<std::string>> base) {
    if (!base) {
        base.emplace();
        wchar_t* all = ::GetEnvironmentStringsW();
        for (const wchar_t* entry = all; entry != nullptr && *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            base->push_back(narrow(entry));
        }
        if (all != nullptr) ::FreeEnvironmentStringsW(all);
    }
    std::vector<std::string> entries;
    for (std::string& entry : *base) {
        const std::string name = name_of(entry);
        bool changed = std::any_of(changes.begin(), changes.end(),
                                   [&](const auto& change) { return same_name(change.first, name); });
        if (!changed) entries.push_back(std::move(entry));
    }
    for (const auto& [name, value] : changes) {
        if (value) entries.push_back(name + "=" + *value);
    }
    // A child's environment block is sorted by name, without regard to case.
    std::stable_sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
        std::wstring wa = widen(name_of(a));
        std::wstring wb = widen(name_of(b));
        return ::CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(),
                                      static_cast<int>(wb.size()), TRUE) == CSTR_LESS_THAN;
    });
    return entries;
}

Process::Process(const ProcessRequest& request) : impl_(std::make_unique<Impl>()) {
    if (request.argv.empty()) throw std::runtime_error("no program to start");
    Impl& child = *impl_;
    child.own_group = request.own_group;
    std::vector<wchar_t> environment = environment_block(environment_with(request.env, request.environment));

    // The child's ends, closed here once it has them (or has failed to start).
    std::vector<HANDLE> theirs;
    auto close_theirs = [&] {
        for (HANDLE handle : theirs) ::CloseHandle(handle);
        theirs.clear();
    };
    auto child_end = [&](Stream stream, DWORD which, Channel& channel, bool child_reads) -> HANDLE {
        HANDLE handle = nullptr;
        if (stream == Stream::pipe) {
            PipePair pair = make_pipe(child_reads);
            channel.pipe = pair.ours;
            handle = pair.theirs;
        } else if (stream == Stream::null) {
            handle = open_null(child_reads);
        } else if (stream == Stream::inherit) {
            handle = copy_own(which);
        }
        if (handle != nullptr) theirs.push_back(handle);
        return handle;
    };
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    try {
        startup.StartupInfo.hStdInput = child_end(request.in, STD_INPUT_HANDLE, child.in, true);
        startup.StartupInfo.hStdOutput = child_end(request.out, STD_OUTPUT_HANDLE, child.out, false);
        startup.StartupInfo.hStdError = request.err == Stream::to_stdout
                                            ? startup.StartupInfo.hStdOutput
                                            : child_end(request.err, STD_ERROR_HANDLE, child.err, false);
    } catch (...) {
        close_theirs();
        throw;
    }
    for (HANDLE handle : theirs) ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attributes(size);
    startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (!::InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size)) {
        close_theirs();
        fail("cannot start " + request.argv[0], ::GetLastError());
    }
    if (!theirs.empty()) {
        ::UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, theirs.data(),
                                    theirs.size() * sizeof(HANDLE), nullptr, nullptr);
    }

    const std::wstring program = widen(request.argv[0]);
    std::wstring line;
    for (const std::string& arg : request.argv) {
        if (!line.empty()) line.push_back(L' ');
        line += quote_argument(widen(arg));
    }
    // A bare name is looked up as CreateProcess looks it up; a path is used
    // as it is.
    const bool is_path = program.find_first_of(L"/\\") != std::wstring::npos;
    DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    if (request.own_group) flags |= CREATE_NEW_PROCESS_GROUP;
    try {
        child.job = make_job();
    } catch (...) {
        ::DeleteProcThreadAttributeList(startup.lpAttributeList);
        close_theirs();
        throw;
    }
    PROCESS_INFORMATION started{};
    const BOOL ok = ::CreateProcessW(is_path ? program.c_str() : nullptr, line.data(), nullptr, nullptr,
                                     theirs.empty() ? FALSE : TRUE, flags, environment.data(), nullptr,
                                     &startup.StartupInfo, &started);
    const DWORD code = ::GetLastError();
    ::DeleteProcThreadAttributeList(startup.lpAttributeList);
    close_theirs();
    if (!ok) {
        child.close_pipes();
        fail("cannot start " + request.argv[0], code);
    }
    if (!::AssignProcessToJobObject(child.job, started.hProcess)) {
        const DWORD assign_code = ::GetLastError();
        ::TerminateProcess(started.hProcess, ended_by_test);
        ::WaitForSingleObject(started.hProcess, 10'000);
        ::CloseHandle(started.hThread);
        ::CloseHandle(started.hProcess);
        child.close_pipes();
        fail("cannot put " + request.argv[0] + " in a job object", assign_code);
    }
    ::ResumeThread(started.hThread);
    ::CloseHandle(started.hThread);
    child.process = started.hProcess;
    child.pid = static_cast<pid_t>(started.dwProcessId);
    child.pending_in = request.stdin_bytes;
    if (child.in.open() && child.pending_in.empty()) child.in.close();
}

Process::Process(Process&& other) noexcept = default;

Process::~Process() {
    if (!impl_) return;
    Impl& child = *impl_;
    child.close_pipes();
    if (child.process != nullptr && !child.reaped) {
        child.kill_child(sigkill);
        ::WaitForSingleObject(child.process, 10'000);
    }
    // Whatever it left running ends with its job.
    if (child.job != nullptr) ::TerminateJobObject(child.job, ended_by_test);
}

pid_t Process::pid() const { return impl_->pid; }

const std::string& Process::out() const { return impl_->out_text; }

const std::string& Process::err() const { return impl_->err_text; }

bool Process::read_until(const std::function<bool()>& done, Clock::time_point deadline) {
    while (!done()) {
        if (!impl_->out.open() && !impl_->err.open()) return false;
        if (!impl_->pump(deadline)) return false;
    }
    return true;
}

ProcessResult Process::finish(Clock::time_point deadline) {
    Impl& child = *impl_;
    if (!child.reaped) {
        while (child.out.open() || child.err.open()) {
            if (!child.pump(deadline)) {
                child.kill_child(sigkill);
                child.result.timed_out = true;
                break;
            }
        }
        child.close_pipes();
        child.reap(deadline);
    }
    ProcessResult result = child.result;
    result.out = child.out_text;
    result.err = child.err_text;
    return result;
}

void Process::signal(int signal) {
    Impl& child = *impl_;
    if (child.process == nullptr || child.reaped) return;
    if (child.ended_by == 0) child.ended_by = signal;
    ::TerminateProcess(child.process, ended_by_test);
}

void Process::close_stdout() { impl_->out.close(); }

pid_t Process::release() {
    Impl& child = *impl_;
    child.close_pipes();
    // Its handles stay open until the test ends: the pid is not reused
    // meanwhile, and the job ends what is left only then.
    child.process = nullptr;
    child.job = nullptr;
    return std::exchange(child.pid, -1);
}

ProcessResult run_shell(const std::string& command, Stream err) {
    if (command.find('"') != std::string::npos) {
        throw std::runtime_error("run_shell: cmd.exe takes no double quotes through this: " + command);
    }
    ProcessRequest request;
    request.argv = {"cmd.exe", "/d", "/s", "/c", command};
    request.err = err;
    return run_process(request);
}

void wait_until_ended(pid_t pid) {
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return;  // gone already
    ::WaitForSingleObject(process, INFINITE);
    ::CloseHandle(process);
}

}  // namespace nk::test
