// Running the built kiv from tests: a temporary home laid out like the
// agent host's, one-shot runs with captured output, and a background
// listener whose output is read while it runs. Built on the tests' one way
// to start a process and their one temporary directory (tests/support).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace nk::test {

// A fresh temporary directory with .claude/LIVE_AGENT_IDS.json listing no
// ids; removed with its contents when the object goes.
class TempHome {
public:
    // `stem` starts the directory's name.
    explicit TempHome(std::string_view stem = "kiv-test");

    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path tool_home() const { return path() / ".yzk"; }
    std::filesystem::path perch(const std::string& id) const { return tool_home() / "kivyard" / text_path(id); }

private:
    TempDir dir_;
};

// Whether arguments, the environment and file names reach a program as
// bytes, as on POSIX. On Windows they are UTF-16 text, and text that is not
// UTF-8 cannot reach a program at all.
inline constexpr bool text_is_bytes = std::is_same_v<std::filesystem::path::value_type, char>;

struct Options {
    std::string program;  // defaults to the reference kiv
    std::string stdin_bytes;
    EnvChanges env;
    // Only a guard against a hung kiv: one still running then is killed and
    // its result says timed_out.
    std::chrono::milliseconds time_limit{60'000};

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
    Options& with_time_limit(std::chrono::milliseconds limit) {
        time_limit = limit;
        return *this;
    }
};

inline Options input(std::string bytes) { return Options().with_stdin(std::move(bytes)); }
inline Options environment(EnvChanges changes) { return Options().with_env(std::move(changes)); }

// Runs kiv to its end with the given input, collecting both output streams.
// Its environment is the test's own with HOME, USERPROFILE and YZK_HOME
// pointing into the home and KIV_SESSION_ID and KIV_FAULT removed;
// Options::env then sets (or, with an empty optional, removes) variables.
ProcessResult run_kiv(const TempHome& home, const std::vector<std::string>& args, const Options& options = {});

// A spool file as a sender writes it, straight into the inbox of `id`: a
// message from "big" with `body`, at the place `sequence` in the queue.
void spool_file(const TempHome& home, const std::string& id, int sequence, const std::string& body);

// Raw file contents; empty when missing.
inline std::string slurp(const std::filesystem::path& path) { return read_file(path); }
inline void write_text(const std::filesystem::path& path, const std::string& text) { write_file(path, text); }

// A `kiv poll` running in the background with piped stdout and stderr.
class Listener {
public:
    Listener(const TempHome& home, const std::vector<std::string>& args, const Options& options = {});
    // A listener still running when this goes is killed and reaped.

    // Reads stderr until the listener announces that it listens. False if it
    // ended (or a generous hang guard expired) first.
    bool wait_ready();
    // Reads stdout until it contains `text`; false if the output ended (or
    // the hang guard expired) first.
    bool wait_for_output(const std::string& text);
    // Waits for the exit and reads both streams to their end.
    int wait_exit();
    void signal(int sig) { process_.signal(sig); }
    // Ends it without a word: SIGKILL, TerminateProcess on Windows.
    void kill() { process_.signal(kill_signal); }
    // Closes our end of its stdout: its next write fails with EPIPE.
    void close_stdout() { process_.close_stdout(); }

    const std::string& out() const { return process_.out(); }
    const std::string& err() const { return process_.err(); }
    pid_t pid() const { return process_.pid(); }

private:
    Process process_;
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

}  // namespace nk::test
