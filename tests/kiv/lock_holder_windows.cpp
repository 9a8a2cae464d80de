/*
 * Opens the lock file, creating it if absent, and tries once for an exclusive lock on it. The
 * outcome stays in held_, and the destructor gives back lock and handle.
 */
#include "tests/kiv/lock_holder.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace nk::test {

LockHolder::LockHolder(const std::filesystem::path& lock_file) {
    HANDLE file = ::CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    handle_ = reinterpret_cast<std::intptr_t>(file);
    OVERLAPPED whole{};
    // The zeroed OVERLAPPED starts the range at offset 0. Without the fail-immediately flag, a
    // lock held elsewhere would block here.
    held_ = ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole) != 0;
}

LockHolder::~LockHolder() {
    if (handle_ == -1) return;
    OVERLAPPED whole{};
    ::UnlockFileEx(reinterpret_cast<HANDLE>(handle_), 0, MAXDWORD, MAXDWORD, &whole);
    ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace nk::test
