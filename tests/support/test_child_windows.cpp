// A child for the tests of the tests' own process support: what it does is
// chosen by its first argument.
//   args A B ...  writes each argument as the C runtime split the command
//                 line, each with a NUL, then "--\n", then each as
//                 CommandLineToArgvW splits it (as the Windows kiv does)
//   exit N        exits with N
//   cat           copies standard input to standard output
//   sleep         sleeps for two minutes
//   crash         dies of an access violation
//   leave         starts a copy of itself that sleeps holding its standard
//                 output, writes that copy's pid and a line end, and sleeps
//   env NAME      writes the value of NAME and a NUL
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <shellapi.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::string narrow(const wchar_t* text) {
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

bool write_out(const std::string& text) {
    DWORD written = 0;
    return ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
                       nullptr) &&
           written == text.size();
}

LONG WINAPI end_with_the_exception(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

int leave() {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"child sleep";
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    ::SetHandleInformation(out, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) return 3;
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    write_out(std::to_string(started.dwProcessId) + "\n");
    ::Sleep(120'000);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::string mode = argc > 1 ? narrow(argv[1]) : "";
    if (mode == "args") {
        std::string out;
        for (int i = 2; i < argc; ++i) out.append(narrow(argv[i])).push_back('\0');
        out += "--\n";
        int count = 0;
        wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
        for (int i = 2; i < count; ++i) out.append(narrow(words[i])).push_back('\0');
        ::LocalFree(words);
        return write_out(out) ? 0 : 1;
    }
    if (mode == "exit" && argc > 2) return std::wcstol(argv[2], nullptr, 10);
    if (mode == "cat") {
        char buf[65536];
        DWORD got = 0;
        while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) && got > 0) {
            if (!write_out(std::string(buf, got))) return 1;
        }
        return 0;
    }
    if (mode == "sleep") {
        ::Sleep(120'000);
        return 0;
    }
    if (mode == "crash") {
        ::SetUnhandledExceptionFilter(end_with_the_exception);
        volatile std::uintptr_t address = 0;
        *reinterpret_cast<volatile int*>(address) = 1;
        return 3;
    }
    if (mode == "leave") return leave();
    if (mode == "env" && argc > 2) {
        wchar_t value[32768];
        DWORD size = ::GetEnvironmentVariableW(argv[2], value, 32768);
        if (size == 0) return 1;
        return write_out(narrow(value) + std::string(1, '\0')) ? 0 : 1;
    }
    return 2;
}
