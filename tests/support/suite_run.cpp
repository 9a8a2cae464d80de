#include "tests/support/suite_run.h"

#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <unistd.h>

#include "fixtures/home.h"

namespace nk::testing {

CapturedOutput run_suite(const std::string& program, const std::vector<std::string>& args,
                         const EnvChanges& env, const std::string& marker) {
    Invocation invocation(program);
    for (const std::string& arg : args) invocation.add_arg(arg);
    for (const auto& [name, value] : env) {
        if (value) invocation.set_env(name, *value);
        else invocation.unset_env(name);
    }
    if (!marker.empty()) invocation.set_env("NK_TEST_MARKER", marker);
    Result<CapturedOutput> result = run_to_completion(invocation);
    if (!result.ok()) {
        CapturedOutput failed;
        failed.stderr_bytes = "could not run " + program + ": " + result.error().description;
        return failed;
    }
    return result.value();
}

std::vector<int> leftover_processes(const std::string& marker) {
    std::vector<int> pids;
    const std::string needle = "NK_TEST_MARKER=" + marker;
    DIR* proc = ::opendir("/proc");
    if (!proc) return pids;
    while (dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in("/proc/" + name + "/environ", std::ios::binary);
        std::string environ_text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t at = 0;
        while (at < environ_text.size()) {
            std::size_t end = environ_text.find('\0', at);
            if (end == std::string::npos) end = environ_text.size();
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

std::string unique_marker() {
    static std::atomic<int> counter{0};
    return std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

PrivateTmp::PrivateTmp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nk-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

PrivateTmp::~PrivateTmp() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> PrivateTmp::entries() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ec)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

bool PrivateTmp::holds_a_home() const {
    for (const std::string& name : entries()) {
        if (name.rfind(home_name_prefix, 0) == 0) return true;
    }
    return false;
}

std::string failure_message(const std::string& report, const std::string& case_name) {
    const std::string head = "\nthread '" + case_name + "' (";
    std::size_t start = report.find(head);
    if (start == std::string::npos) return {};
    start = report.find(":\n", report.find(" failed at ", start));
    if (start == std::string::npos) return {};
    start += 2;
    // The record ends with a line feed; the pretty report then closes the
    // block with one more, so the message ends at the first empty line, or
    // where the record's stack trace starts.
    const std::size_t trace = report.find("\nstack backtrace:\n", start);
    std::size_t end = std::min(report.find("\n\n", start), trace);
    if (end == std::string::npos) end = report.size();
    return report.substr(start, end - start);
}

}  // namespace nk::testing
