// The temporary directory on Windows: a fresh, randomly named directory
// under GetTempPath, and a removal that clears read-only attributes first
// and tries again, for a bounded time, while a child that is just ending
// still holds a file in it (a file that is open cannot be removed).
#include "tests/support/temp_dir.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <bcrypt.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace nk::test {
namespace {

std::string random_suffix() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char raw[6];
    if (::BCryptGenRandom(nullptr, raw, sizeof raw, BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0) {
        throw std::runtime_error("cannot get random bytes");
    }
    std::string suffix;
    for (unsigned char c : raw) suffix.push_back(letters[c % (sizeof letters - 1)]);
    return suffix;
}

void clear_read_only(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }
}

}  // namespace

TempDir::TempDir(std::string_view stem) {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate = base / text_path(std::string(stem) + "-" + random_suffix());
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
            path_ = std::move(candidate);
            return;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::runtime_error("cannot make a directory like " + path_text(base / std::string(stem)) + "-XXXXXX");
}

TempDir::~TempDir() {
    // Links are removed themselves, never followed: remove_all does not
    // follow them, and neither does the walk below.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::error_code ec;
        clear_read_only(path_);
        for (auto it = std::filesystem::recursive_directory_iterator(
                 path_, std::filesystem::directory_options::skip_permission_denied, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            clear_read_only(it->path());
        }
        std::filesystem::remove_all(path_, ec);
        if (!std::filesystem::exists(path_, ec)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace nk::test
