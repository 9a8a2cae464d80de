/*
 * Runs a program with a marker in its environment and later finds, through /proc, the processes
 * that still carry it. Children inherit the environment, so a descendant is found even when its
 * parent is gone, as long as it kept the variable. A test has to use the same marker for the run,
 * the search and EndLeftovers, whose destructor kills what the search returns.
 */
#include "tests/support/suite_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

#include "fixtures/home.h"

namespace nk::test {

CapturedOutput run_suite(const std::string& program, const std::vector<std::string>& args,
                         const EnvChanges& env, const std::string& marker, std::chrono::seconds bound) {
    ProcessRequest request;
    request.argv = {program};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.env = env;
    // Set after env is copied, so a marker given here wins over one in env.
    if (!marker.empty()) request.env["NK_TEST_MARKER"] = marker;
    request.time_limit = bound;
    CapturedOutput output;
    try {
        ProcessResult result = run_process(request);
        // For a run ended by a signal, the code keeps its default and only the signal is set.
        if (result.signal == 0) output.status.code = result.exit_code;
        output.status.signal = result.signal;
        output.stdout_bytes = std::move(result.out);
        output.stderr_bytes = std::move(result.err);
        if (result.timed_out) {
            output.stderr_bytes += "\n[killed by the test after " + std::to_string(bound.count()) + " s]\n";
        }
    } catch (const std::runtime_error& error) {
        output.stderr_bytes = "could not run " + program + ": " + error.what();
    }
    return output;
}

std::vector<int> leftover_processes(const std::string& marker) {
    std::vector<int> pids;
    const std::string needle = "NK_TEST_MARKER=" + marker;
    DIR* proc = ::opendir("/proc");
    if (!proc) return pids;
    while (dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        // Only all-digit names in /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process that has gone or may not be read gives empty text and is passed over.
        std::ifstream in("/proc/" + name + "/environ", std::ios::binary);
        std::string environ_text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t at = 0;
        while (at < environ_text.size()) {
            std::size_t end = environ_text.find('\0', at);
            if (end == std::string::npos) end = environ_text.size();
            // The whole entry must match, so marker 12-1 does not find a process marked 12-10.
            if (environ_text.compare(at, end - at, needle) == 0) {
                // A zombie has exited already; only a running process counts.
                std::ifstream stat("/proc/" + name + "/stat");
                std::string pid, comm, state;
                stat >> pid >> comm >> state;
                if (state != "Z") pids.push_back(std::stoi(name));
                break;
            }
            at = end + 1;
        }
    }
    ::closedir(proc);
    return pids;
}

// Gives 4321-0, then 4321-1 in process 4321; the atomic counter keeps calls from several threads
// distinct.
std::string unique_marker() {
    static std::atomic<int> counter{0};
    return std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

bool PrivateTmp::holds_a_home_in(const std::filesystem::path& dir) {
    std::error_code ec;
    // A directory that cannot be opened gives an empty range, hence false.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.path().filename().string().rfind(home_name_prefix, 0) == 0) return true;
    }
    return false;
}

EndLeftovers::~EndLeftovers() {
    for (int pid : leftover_processes(marker_)) ::kill(pid, SIGKILL);
}

}  // namespace nk::test
