/*
 * Starts a suite in a job, drains its two output streams, and lists by image name what the job
 * still holds. run_suite ties the pieces together: spawn, read both streams to a shared deadline,
 * wait for the exit status, and only then query the job, so the suite's own children have had
 * their chance to end. processes_in_job takes one snapshot, and wait_until_job_empty repeats it
 * for callers that killed the suite and must allow its children time to go. Failures come back as
 * text in the results, which a test comparing with an empty list or string then shows.
 */
#include "tests/e2e/windows/windows_run.h"

#include <random>
#include <thread>

#include "fixtures/process/home_dirs.h"
#include "runner/text/wide_text.h"

namespace nk::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is
// compared. Case is folded for ASCII only: "C:\Windows\System32\CONHOST.EXE" becomes
// "conhost.exe".
bool is_console_host(const std::string& image) {
    const std::string name = image.substr(image.find_last_of("\\/") + 1);
    std::string lower;
    for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower == "conhost.exe";
}

}  // namespace

PrivateTemp::PrivateTemp(std::string_view name) {
    wchar_t temp[MAX_PATH + 2];
    const DWORD length = GetTempPathW(MAX_PATH + 2, temp);
    std::random_device random;
    // The process id and a random number keep runs that share a temporary folder apart.
    path_ = fs::path(std::wstring(temp, length)) /
            native_path(std::string(name) + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                        std::to_string(random()));
    fs::create_directories(path_);
}

PrivateTemp::~PrivateTemp() { remove_home_tree(path_); }

std::vector<std::string> PrivateTemp::entries() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(path_text(it->path().filename()));
    return names;
}

std::vector<EnvChange> PrivateTemp::as_temp() const {
    return {{"TMP", path_text(path_)}, {"TEMP", path_text(path_)}};
}

std::vector<std::string> processes_in_job(HANDLE job, DWORD except) {
    // ULONG_PTR elements give the buffer the alignment the list structure needs. In a 64-bit build
    // it is 8192 bytes, 8 of them for the two counts, which leaves room for 1023 ids; a larger job
    // makes the query fail, and the placeholder returned then keeps the result from looking empty.
    std::vector<ULONG_PTR> storage(1024);
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(storage.data());
    std::vector<std::string> names;
    if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, list,
                                   static_cast<DWORD>(storage.size() * sizeof(ULONG_PTR)), nullptr))
        return {"(the job cannot be listed)"};
    for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
        const auto pid = static_cast<DWORD>(list->ProcessIdList[i]);
        if (pid == except) continue;
        HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, pid);
        // A process can end between the query and this call, so an id that no longer opens is
        // passed over.
        if (!process) continue;
        wchar_t image[MAX_PATH];
        DWORD size = MAX_PATH;
        // An ended process can still be opened while someone holds a handle to it, so a zero wait
        // tells the two apart: a timeout means it still runs. This is what SYNCHRONIZE is asked
        // for.
        const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
        std::string name = QueryFullProcessImageNameW(process, 0, image, &size)
                               ? narrow_text(std::wstring_view(image, size))
                               : "process " + std::to_string(pid);
        CloseHandle(process);
        if (running && !is_console_host(name)) names.push_back(name);
    }
    return names;
}

std::vector<std::string> wait_until_job_empty(HANDLE job, std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    for (;;) {
        std::vector<std::string> left = processes_in_job(job, 0);
        // The job is looked at before the clock, so even a zero bound gives one real answer.
        if (left.empty() || Clock::now() >= deadline) return left;
        // Nothing signals a job's last process: it is looked at again.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

SuiteRun run_suite(const std::string& program, const std::vector<std::string>& args, const std::vector<EnvChange>& env,
                   std::chrono::seconds bound) {
    SuiteRun run;
    SpawnRequest request;
    request.program = program;
    request.args = args;
    request.environment = environment_with(env);
    auto spawned = spawn_child(request);
    if (!spawned.ok()) {
        run.output.stderr_bytes = "could not start " + program + ": " + spawned.error().description;
        return run;
    }
    SpawnedChild& suite = spawned.value();
    // Both streams whole, each read on a thread of its own: a report can be
    // larger than what the fixtures keep of a kiv's output.
    suite.stdin_fd.reset();
    const auto deadline = Clock::now() + bound;
    auto read_whole = [&](UniqueFd& stream, std::string& into) {
        return read_stream(
            stream.get(), suite.process.watch(), std::chrono::milliseconds(2000),
            [&](std::string_view bytes) {
                into.append(bytes);
                return true;
            },
            deadline);
    };
    StreamEnd err_end;
    // Read one after the other, a full stderr pipe could block the suite while stdout is awaited.
    // The thread writes to err_end and run by reference, so it is joined before either is used
    // here.
    std::thread err_reader([&] { err_end = read_whole(suite.stderr_fd, run.output.stderr_bytes); });
    const StreamEnd out_end = read_whole(suite.stdout_fd, run.output.stdout_bytes);
    err_reader.join();
    if (out_end.timed_out || err_end.timed_out) {
        suite.process.kill_and_reap();
        run.output.stderr_bytes += "\n(the run outlasted its bound and was ended)\n";
    }
    auto status = suite.process.wait_until(Clock::now() + bound, false);
    if (status.ok() && status.value()) run.output.status = *status.value();
    // What the suite started has had its end: the suite waits for it.
    if (HANDLE job = suite.process.job()) run.left_running = processes_in_job(job, suite.process.pid());
    return run;
}

}  // namespace nk::test
