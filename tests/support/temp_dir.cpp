// What the temporary directory and the file helpers do the same way on
// every system.
#include "tests/support/temp_dir.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace nk::test {

// An absolute name would replace the directory's path instead of extending it.
std::string TempDir::file(std::string_view name) const { return path_text(path_ / text_path(name)); }

// A directory that cannot be opened gives an empty list.
std::vector<std::string> TempDir::entries() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ec)) {
        names.push_back(path_text(entry.path().filename()));
    }
    return names;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Binary mode keeps line feeds from becoming CR LF on Windows. A file that did not open also fails
// the check after the write.
void write_file(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) throw std::runtime_error("cannot write " + path_text(path));
}

std::string path_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The char8_t string marks the bytes as UTF-8; plain char text would be read in the ANSI code page
// on Windows.
std::filesystem::path text_path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace nk::test
