// A private temporary directory for one test: the one temporary-directory
// helper of the project's tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nk::test {

// A fresh directory named `stem`-XXXXXX in the system's temporary directory
// (TMPDIR, else /tmp; on Windows GetTempPath), removed with everything in it
// when the object goes (on Windows read-only entries included, and a file
// that a child that is just ending still holds is tried again for a
// while). One implementation per system (temp_dir_posix.cpp,
// temp_dir_windows.cpp).
class TempDir {
public:
    // Throws std::runtime_error when the directory cannot be made.
    explicit TempDir(std::string_view stem = "nk-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of `name` inside it, as text.
    std::string file(std::string_view name) const;
    // Names of the entries in it, in no particular order.
    std::vector<std::string> entries() const;

private:
    std::filesystem::path path_;
};

// The bytes of the file at `path`; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Creates or truncates the file at `path` and writes `text` to it; throws
// std::runtime_error when that fails.
void write_file(const std::filesystem::path& path, std::string_view text);

// A path as UTF-8 text, and back: what a child gets in its environment or
// arguments (on POSIX the bytes as they are; path::string() would give the
// ANSI code page on Windows).
std::string path_text(const std::filesystem::path& path);
std::filesystem::path text_path(std::string_view text);

}  // namespace nk::test
