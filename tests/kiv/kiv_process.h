// Running the built kiv from tests: a temporary home laid out like the
// agent host's, one-shot runs with captured output, and a background
// listener whose output is read while it runs.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kivtest {

// A fresh temporary directory with .claude/LIVE_AGENT_IDS.json listing no
// ids; removed with its contents when the object goes.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path tool_home() const { return path_ / ".yzk"; }
    std::filesystem::path perch(const std::string& id) const { return tool_home() / "kivyard" / id; }

private:
    std::filesystem::path path_;
};

struct Result {
    int exit_code = -1;  // -1 when ended by a signal
    std::string out;
    std::string err;
};

// Environment for a kiv child: the test's own environment with HOME,
// USERPROFILE and YZK_HOME pointing into the home and KIV_SESSION_ID and
// KIV_FAULT removed; `extra` then sets (or, with an empty optional, removes)
// variables.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

struct Options {
    std::string program;  // defaults to the reference kiv
    std::string stdin_bytes;
    EnvChanges env;

    Options& with_program(std::string path) {
        program = std::move(path);
        return *this;
    }
    Options& with_stdin(std::string bytes) {
        stdin_bytes = std::move(bytes);
        return *this;
    }
    Options& with_env(EnvChanges changes) {
        env = std::move(changes);
        return *this;
    }
};

inline Options input(std::string bytes) { return Options().with_stdin(std::move(bytes)); }
inline Options environment(EnvChanges changes) { return Options().with_env(std::move(changes)); }

Result run_kiv(const TempHome& home, const std::vector<std::string>& args, const Options& options = {});

// Raw file contents; empty when missing.
std::string slurp(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

// A `kiv poll` running in the background with piped stdout and stderr.
class Listener {
public:
    Listener(const TempHome& home, const std::vector<std::string>& args, const Options& options = {});
    ~Listener();  // kills and reaps it if it still runs
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Reads stderr until the listener announces that it listens. False if it
    // ended (or a generous hang guard expired) first.
    bool wait_ready();
    // Reads stdout until it contains `text`; false if the output ended (or
    // the hang guard expired) first.
    bool wait_for_output(const std::string& text);
    // Waits for the exit and reads both streams to their end.
    int wait_exit();
    void signal(int sig);
    // Closes our end of its stdout: its next write fails with EPIPE.
    void close_stdout();

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    pid_t pid() const { return pid_; }

private:
    // Reads whatever arrives on either stream; false at the hang guard.
    bool pump(long long deadline_ms);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
    std::optional<int> exit_code_;
};

// Paths of the programs under test, fixed by the build.
std::string reference_kiv();
std::string double_kiv();

// Plain substring test.
inline bool contains(const std::string& text, const std::string& token) {
    return text.find(token) != std::string::npos;
}

// Number of regular files directly in `dir` (0 when it does not exist).
inline std::size_t file_count(const std::filesystem::path& dir) {
    std::size_t count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) count += entry.is_regular_file() ? 1 : 0;
    return count;
}

}  // namespace kivtest
