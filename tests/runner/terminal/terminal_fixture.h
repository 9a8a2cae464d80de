// Test helpers for terminal colour: a temporary directory, running a
// program (tic, tput) and compiling terminfo sources into a directory.
#pragma once

#include <gtest/gtest.h>

#include "runner/terminal/palette.h"
#include "runner/terminal/terminfo.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace nk::test {

// A fresh directory under the system's temporary directory, removed with
// its contents when the object goes.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "nk-terminal-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct ProgramResult {
    int exit_code = -1;  // -1 when the program did not exit normally
    std::string out;
};

// Runs `argv` (looked up in PATH) with exactly `env` as its environment,
// standard input from /dev/null and standard output collected; standard
// error joins standard output when `merge_stderr`, else it is dropped.
inline ProgramResult run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                 bool merge_stderr = false) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (merge_stderr) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    ProgramResult result;
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
}

inline const std::vector<std::string>& plain_environment() {
    static const std::vector<std::string> env{"PATH=/usr/local/bin:/usr/bin:/bin"};
    return env;
}

// Compiles terminfo source text with tic into the database `directory`.
inline void compile_terminfo(const std::string& directory, std::string_view source) {
    const std::string file = directory + "/source.ti";
    std::ofstream(file) << source;
    const auto result = run_program({"tic", "-o", directory, file}, plain_environment(), true);
    std::filesystem::remove(file);
    ASSERT_EQ(result.exit_code, 0) << result.out;
}

// Colour sequences that read well in expected text: <N> sets colour N and
// </> resets.
inline Palette visible_palette() {
    TerminfoDescription d;
    d.colors = 8;
    d.setaf = "<%p1%d>";
    d.setab = "-";
    d.sgr0 = "</>";
    return Palette::from_description(d);
}

}  // namespace nk::test
