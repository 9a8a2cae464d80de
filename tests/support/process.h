// Starting a program from a test: the one way the project's tests run a
// process, whether to its end with its output collected (run_process) or in
// the background while the test reads what it writes (Process). The fixtures'
// own tests are the exception: they test the fixtures' way of starting kiv.
//
// Needs nothing of the suite, so the reference kiv's tests use it too. One
// implementation per system (process_posix.cpp, process_windows.cpp).
//
// On Windows a child's arguments travel as one command line, quoted so that
// the Microsoft C runtime's rules give each back unchanged; its standard
// streams are pipes given to it alone; it runs in a job object of its own,
// so that whatever it starts ends with it when its Process goes, and a
// signal ends it with TerminateProcess (its job with own_group).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nk::test {

// Variables to set (or, with no value, remove) for one run.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Where one of the child's standard streams goes.
enum class Stream {
    pipe,       // a pipe to the test: input from `stdin_bytes`, output collected
    null,       // /dev/null (NUL on Windows)
    inherit,    // the test's own stream
    to_stdout,  // standard error only: joins standard output
};

struct ProcessRequest {
    // argv[0] names the program; one without a '/' (or on Windows a '\\') is
    // looked up in PATH (on Windows as CreateProcess looks it up).
    std::vector<std::string> argv;
    // The child's environment: the test's own with `env` applied, or exactly
    // `environment` when that is given (`env` is then applied to it).
    EnvChanges env;
    std::optional<std::vector<std::string>> environment;
    Stream in = Stream::null;
    // Written to a piped stdin while the piped output is read, then stdin is
    // closed; what the child has not taken when its output ends is dropped.
    std::string stdin_bytes;
    Stream out = Stream::pipe;
    Stream err = Stream::pipe;
    // The child leads a process group of its own; killing it kills the group
    // (on Windows: a new process group; killing it ends its job).
    bool own_group = false;
    // run_process only: a child still running after this long is killed (its
    // group with `own_group`) and its result says timed_out.
    std::optional<std::chrono::milliseconds> time_limit;
};

struct ProcessResult {
    // -1 when the child did not exit by itself. On Windows the process's
    // exit status as it is: a crash gives its exception code (0xC0000005 as
    // an int for an access violation).
    int exit_code = -1;
    int signal = 0;      // the signal that ended it, 0 when it exited
    std::string out;     // piped standard output (with standard error when joined)
    std::string err;     // piped standard error
    bool timed_out = false;
};

// SIGKILL's number, for Process::signal on every system (on Windows every
// signal ends the child).
inline constexpr int kill_signal = 9;

// A started child. The child gets SIGPIPE at its default action and an empty
// signal mask, as from a shell. Unless released, a child still running when
// its Process goes is killed (with its group when it leads one) and reaped;
// on Windows everything left in its job is ended then too.
class Process {
public:
    using Clock = std::chrono::steady_clock;

    // Starts the child; throws std::runtime_error when it cannot be started.
    explicit Process(const ProcessRequest& request);
    ~Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&&) = delete;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const;
    // What the piped streams have delivered so far.
    const std::string& out() const;
    const std::string& err() const;

    // Writes the pending input and reads what arrives until `done()` holds
    // (checked after each read), both output pipes have ended, or `deadline`
    // passes. Returns whether `done()` held.
    bool read_until(const std::function<bool()>& done, Clock::time_point deadline);
    // Reads both output pipes to their end and reaps the child. At `deadline`
    // the child is killed first (its group with own_group) and the result
    // says timed_out.
    ProcessResult finish(Clock::time_point deadline);
    // Sends `signal` to the child, unless it has been reaped. On Windows any
    // signal ends the child (not its job) with TerminateProcess, and its
    // result then says so in `signal`.
    void signal(int signal);
    // Closes the test's end of the child's stdout: its next write fails.
    void close_stdout();
    // Lets go of the child: it is neither killed nor reaped by this object
    // (on Windows its job stays open until the test ends, and ends it then).
    pid_t release();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Starts the child, feeds it its input, collects its piped output until both
// pipes end, and reaps it. Throws std::runtime_error when it cannot start.
ProcessResult run_process(const ProcessRequest& request);

// Runs `command` with /bin/sh -c (on Windows with cmd.exe /d /s /c, for a
// command without double quotes); its standard error joins its standard
// output unless `err` says otherwise.
ProcessResult run_shell(const std::string& command, Stream err = Stream::to_stdout);

// The test's own environment as NAME=VALUE entries, with `changes` applied
// (on Windows names compare without regard to case, and the entries come
// sorted as a child's environment block must be).
std::vector<std::string> environment_with(const EnvChanges& changes,
                                          std::optional<std::vector<std::string>> base = std::nullopt);

// Blocks until `pid`, a child of the test, has ended, leaving it unreaped for
// the code under test.
void wait_until_ended(pid_t pid);

}  // namespace nk::test
