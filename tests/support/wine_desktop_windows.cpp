// Holds Wine's desktop for a session of tests. Wine starts its desktop
// process (explorer.exe) from the first process that needs a desktop, with
// that process's standard streams, and ends it a second after the last
// other process has let the desktop go. Tests that start one after another
// seldom leave it that second, so a desktop started by a test keeps that
// test's output pipe, and CTest's wait for it, open for minutes. Started
// first, with its streams going nowhere, this program makes the desktop,
// says so by creating the file named by its argument, and keeps the desktop
// until the session's server is ended, or for a day at most.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    (void)GetDesktopWindow();
    if (argc > 1) {
        HANDLE ready = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (ready == INVALID_HANDLE_VALUE) return 1;
        CloseHandle(ready);
    }
    Sleep(24 * 60 * 60 * 1000);
    return 0;
}
