// Starting a program from a test: the one way the project's tests run a
// process, whether to its end with its output collected (run_process) or in
// the background while the test reads what it writes (Process). The fixtures'
// own tests are the exception: they test the fixtures' way of starting kiv.
//
// Needs nothing of the suite, so the reference kiv's tests use it too.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nk::test {

// Variables to set (or, with no value, remove) for one run.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Where one of the child's standard streams goes.
enum class Stream {
    pipe,       // a pipe to the test: input from `stdin_bytes`, output collected
    null,       // /dev/null
    inherit,    // the test's own stream
    to_stdout,  // standard error only: joins standard output
};

struct ProcessRequest {
    // argv[0] names the program; one without a '/' is looked up in PATH.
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
    // The child leads a process group of its own; killing it kills the group.
    bool own_group = false;
    // run_process only: a child still running after this long is killed (its
    // group with `own_group`) and its result says timed_out.
    std::optional<std::chrono::milliseconds> time_limit;
};

struct ProcessResult {
    int exit_code = -1;  // -1 when the child did not exit by itself
    int signal = 0;      // the signal that ended it, 0 when it exited
    std::string out;     // piped standard output (with standard error when joined)
    std::string err;     // piped standard error
    bool timed_out = false;
};

// A started child. The child gets SIGPIPE at its default action and an empty
// signal mask, as from a shell. Unless released, a child still running when
// its Process goes is killed (with its group when it leads one) and reaped.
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

    pid_t pid() const { return pid_; }
    // What the piped streams have delivered so far.
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

    // Writes the pending input and reads what arrives until `done()` holds
    // (checked after each read), both output pipes have ended, or `deadline`
    // passes. Returns whether `done()` held.
    bool read_until(const std::function<bool()>& done, Clock::time_point deadline);
    // Reads both output pipes to their end and reaps the child. At `deadline`
    // the child is killed first (its group with own_group) and the result
    // says timed_out.
    ProcessResult finish(Clock::time_point deadline);
    // Sends `signal` to the child, unless it has been reaped.
    void signal(int signal);
    // Closes the test's end of the child's stdout: its next write fails.
    void close_stdout();
    // Lets go of the child: it is neither killed nor reaped by this object.
    pid_t release();

private:
    // One round of poll; false when the deadline passed first.
    bool pump(Clock::time_point deadline);
    void kill_child();
    void close_pipes();
    // Reaps the child, killing it at `deadline` if it has not ended by then.
    void reap(Clock::time_point deadline);

    pid_t pid_ = -1;
    bool own_group_ = false;
    bool reaped_ = false;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string pending_in_;
    std::string out_;
    std::string err_;
    ProcessResult result_;
};

// Starts the child, feeds it its input, collects its piped output until both
// pipes end, and reaps it. Throws std::runtime_error when it cannot start.
ProcessResult run_process(const ProcessRequest& request);

// Runs `command` with /bin/sh -c; its standard error joins its standard
// output unless `err` says otherwise.
ProcessResult run_shell(const std::string& command, Stream err = Stream::to_stdout);

// The test's own environment as NAME=VALUE entries, with `changes` applied.
std::vector<std::string> environment_with(const EnvChanges& changes,
                                          std::optional<std::vector<std::string>> base = std::nullopt);

// Blocks until `pid`, a child of the test, has ended, leaving it unreaped for
// the code under test.
void wait_until_ended(pid_t pid);

}  // namespace nk::test
