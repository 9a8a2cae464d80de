// Test helper: hands a report text to a real reader (xmllint, python3) and
// collects what the reader prints.
#pragma once

#include <string>
#include <string_view>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace nk::test {

struct ReaderResult {
    int status = -1;  // exit status, -1 when the reader did not exit normally
    std::string output;
};

// Writes `document` to a file in a fresh temporary directory, runs
// `command` with every "{}" replaced by the file's path, and returns the
// command's exit status and standard output. The directory is removed.
inline ReaderResult run_reader(std::string command, std::string_view document) {
    const TempDir dir("nk_report");
    const std::string file = dir.file("document");
    write_file(file, document);
    const std::string quoted = "'" + file + "'";
    for (std::size_t at = command.find("{}"); at != std::string::npos; at = command.find("{}", at + quoted.size()))
        command.replace(at, 2, quoted);

    ProcessRequest request;
    request.argv = {"/bin/sh", "-c", command};
    request.err = Stream::inherit;
    const ProcessResult ran = run_process(request);
    return ReaderResult{ran.exit_code, ran.out};
}

}  // namespace nk::test
