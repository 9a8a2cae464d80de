// Test helper: hands a report text to a real reader (xmllint, python3) and
// collects what the reader prints.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/wait.h>

namespace nk::test {

struct ReaderResult {
    int status = -1;  // exit status, -1 when the reader did not exit normally
    std::string output;
};

// Writes `document` to a file in a fresh temporary directory, runs
// `command` with every "{}" replaced by the file's path, and returns the
// command's exit status and standard output. The directory is removed.
inline ReaderResult run_reader(std::string command, std::string_view document) {
    std::string dir_template = (std::filesystem::temp_directory_path() / "nk_report_XXXXXX").string();
    if (mkdtemp(dir_template.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    const std::filesystem::path dir = dir_template;
    struct Cleanup {
        std::filesystem::path dir;
        ~Cleanup() {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    } cleanup{dir};

    const std::filesystem::path file = dir / "document";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(document.data(), static_cast<std::streamsize>(document.size()));
        if (!out) throw std::runtime_error("cannot write " + file.string());
    }
    const std::string quoted = "'" + file.string() + "'";
    for (std::size_t at = command.find("{}"); at != std::string::npos; at = command.find("{}", at + quoted.size()))
        command.replace(at, 2, quoted);

    ReaderResult result;
    FILE* pipe = popen(command.c_str(), "re");
    if (pipe == nullptr) throw std::runtime_error("popen failed: " + command);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, n);
    const int wait_status = pclose(pipe);
    if (wait_status != -1 && WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
    return result;
}

}  // namespace nk::test
