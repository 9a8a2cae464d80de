// A private temporary directory for one test: the one temporary-directory
// helper of the project's tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nk::test {

// A fresh directory named `stem`-XXXXXX in the system's temporary directory
// (TMPDIR, else /tmp), removed with everything in it when the object goes.
class TempDir {
public:
    // Throws std::runtime_error when the directory cannot be made.
    explicit TempDir(std::string_view stem = "nk-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of `name` inside it, as text.
    std::string file(std::string_view name) const { return (path_ / name).string(); }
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

}  // namespace nk::test
