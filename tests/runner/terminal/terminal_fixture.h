// Test helpers for terminal colour: running a program (tic, tput) and
// compiling terminfo sources into a directory.
#pragma once

#include <gtest/gtest.h>

#include "runner/terminal/palette.h"
#include "runner/terminal/terminfo.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nk::test {

// A TempDir whose path is text, as the terminfo functions and the terminfo
// environment variables take it.
class TerminfoDir {
public:
    const std::string& path() const { return path_; }

private:
    TempDir dir_{"nk-terminal"};
    std::string path_ = dir_.path().string();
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
    ProcessRequest request;
    request.argv = argv;
    request.environment = env;
    request.err = merge_stderr ? Stream::to_stdout : Stream::null;
    const ProcessResult ran = run_process(request);
    return ProgramResult{ran.exit_code, ran.out};
}

inline const std::vector<std::string>& plain_environment() {
    static const std::vector<std::string> env{"PATH=/usr/local/bin:/usr/bin:/bin"};
    return env;
}

// Compiles terminfo source text with tic into the database `directory`.
inline void compile_terminfo(const std::string& directory, std::string_view source) {
    const std::string file = directory + "/source.ti";
    write_file(file, source);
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
