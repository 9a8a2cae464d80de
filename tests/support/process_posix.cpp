// Starting a program from a test on POSIX: posix_spawn with close-on-exec
// pipes, one poll loop over them, waitpid.
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>

#include "tests/support/cloexec_posix.h"

// Starts a child with posix_spawn and exchanges bytes with it over pipes from a single thread. The
// constructor sets up the streams and hands the test's ends to Impl; read_until and finish then
// repeat pump, which does one poll round of writing and reading. finish closes the pipes before
// reap collects the exit status. A descriptor of -1 means a closed stream throughout, and `reaped`
// stops signals once waitpid has given the pid back to the system.
extern char** environ;

namespace nk::test {
namespace {

[[noreturn]] void fail(const std::string& what, int err) {
    throw std::runtime_error(what + ": " + std::strerror(err));
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    // Resetting to -1 makes a second call harmless, which close_all and close_pipes rely on.
    fd = -1;
}

struct PipeEnds {
    int read = -1;
    int write = -1;
};

PipeEnds make_pipe() {
    int fds[2];
    if (cloexec_pipe(fds) != 0) fail("pipe", errno);
    return {fds[0], fds[1]};
}

// Writing to a child that exited without reading its input must show up as
// EPIPE, not end the test program.
void ignore_sigpipe_once() {
    static const bool ignored = [] {
        ::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)ignored;
}

// Milliseconds to `deadline` for poll: -1 for no deadline, 0 when it passed.
int poll_timeout(Process::Clock::time_point deadline) {
    if (deadline == Process::Clock::time_point::max()) return -1;
    // Rounded up, so 0.4 ms left gives 1; a 0 would tell pump that the deadline has passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Process::Clock::now());
    if (left.count() <= 0) return 0;
    // The cap keeps the value within int. A longer wait goes on in the next round: poll returning
    // with nothing ready still makes pump return true.
    return left.count() > 60'000 ? 60'000 : static_cast<int>(left.count());
}

}  // namespace

struct Process::Impl {
    pid_t pid = -1;
    bool own_group = false;
    // Once set, the pid may belong to another process and must not be signalled or waited for.
    bool reaped = false;
    int in_fd = -1;
    int out_fd = -1;
    int err_fd = -1;
    std::string pending_in;
    std::string out;
    std::string err;
    // Holds the exit code, signal and timed_out; finish adds the collected output to a copy.
    ProcessResult result;

    // One round of poll; false when the deadline passed first.
    bool pump(Clock::time_point deadline);
    void kill_child();
    void close_pipes();
    // Reaps the child, killing it at `deadline` if it has not ended by then.
    void reap(Clock::time_point deadline);
};

std::vector<std::string> environment_with(const EnvChanges& changes, std::optional<std::vector<std::string>> base) {
    std::vector<std::string> entries;
    if (!base) {
        base.emplace();
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) base->emplace_back(*entry);
    }
    for (std::string& entry : *base) {
        // Drops each changed name, whether it is to be set or removed, so the loop below adds it
        // at most once. With HOME=/a and PATH=/bin, changing HOME to /b and removing PATH leaves
        // just HOME=/b.
        if (changes.count(entry.substr(0, entry.find('='))) == 0) entries.push_back(std::move(entry));
    }
    for (const auto& [name, value] : changes) {
        if (value) entries.push_back(name + "=" + *value);
    }
    return entries;
}

Process::Process(const ProcessRequest& request) : impl_(std::make_unique<Impl>()) {
    impl_->own_group = request.own_group;
    if (request.argv.empty()) throw std::runtime_error("no program to start");
    const std::vector<std::string> env = environment_with(request.env, request.environment);

    PipeEnds in, out, err;
    auto close_all = [&] {
        for (int* fd : {&in.read, &in.write, &out.read, &out.write, &err.read, &err.write}) close_fd(*fd);
    };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    try {
        if (request.in == Stream::pipe) {
            ignore_sigpipe_once();
            in = make_pipe();
            // The duplicate does not carry close-on-exec, so it survives into the program while
            // the original pipe descriptors close there. With Stream::inherit no action is added
            // and the child keeps the test's descriptor.
            posix_spawn_file_actions_adddup2(&actions, in.read, 0);
        } else if (request.in == Stream::null) {
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        }
        if (request.out == Stream::pipe) {
            out = make_pipe();
            posix_spawn_file_actions_adddup2(&actions, out.write, 1);
        } else if (request.out == Stream::null) {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        }
        if (request.err == Stream::pipe) {
            err = make_pipe();
            posix_spawn_file_actions_adddup2(&actions, err.write, 2);
        } else if (request.err == Stream::null) {
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        } else if (request.err == Stream::to_stdout) {
            // File actions run in the order they were added, so descriptor 1 already points to its
            // final target here; added earlier, this would copy the test's own standard output.
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        }
    } catch (...) {
        posix_spawn_file_actions_destroy(&actions);
        close_all();
        throw;
    }

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so without this the child would inherit the
    // SIG_IGN set by ignore_sigpipe_once.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attr, &empty);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (request.own_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 means a new group whose id is the child's pid, which kill_child relies on when
        // it signals -pid.
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);

    std::vector<char*> argv;
    // The pointers borrow from `request` and `env`, which both outlive the spawn call.
    for (const std::string& arg : request.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    const std::string& program = request.argv[0];
    pid_t& pid = impl_->pid;
    int rc = 0;
    {
        std::lock_guard hold(spawn_mutex());
        rc = program.find('/') == std::string::npos
                 ? ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data())
                 : ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The test must give up the child's ends: while it held a write end itself, reading the output
    // would never reach its end.
    close_fd(in.read);
    close_fd(out.write);
    close_fd(err.write);
    if (rc != 0) {
        // The destructor does not run when the constructor throws, so the remaining ends are
        // closed here. posix_spawn returns its error number, hence `rc` rather than errno.
        pid = -1;
        close_all();
        fail("cannot start " + program, rc);
    }
    impl_->in_fd = in.write;
    impl_->out_fd = out.read;
    impl_->err_fd = err.read;
    impl_->pending_in = request.stdin_bytes;
    if (impl_->in_fd >= 0) {
        // Closing at once gives the child end of input. Otherwise writes must not block: poll
        // reports room for some bytes, not for all of a 2 MiB input, and a blocked write would
        // stop the reading that lets the child go on.
        if (impl_->pending_in.empty()) close_fd(impl_->in_fd);
        else ::fcntl(impl_->in_fd, F_SETFL, O_NONBLOCK);
    }
}

Process::Process(Process&& other) noexcept = default;

Process::~Process() {
    // Empty after a move; the new owner looks after the child.
    if (!impl_) return;
    impl_->close_pipes();
    if (impl_->pid > 0 && !impl_->reaped) {
        impl_->kill_child();
        int status = 0;
        while (::waitpid(impl_->pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

pid_t Process::pid() const { return impl_->pid; }

const std::string& Process::out() const { return impl_->out; }

const std::string& Process::err() const { return impl_->err; }

void Process::Impl::close_pipes() {
    close_fd(in_fd);
    close_fd(out_fd);
    close_fd(err_fd);
}

bool Process::Impl::pump(Clock::time_point deadline) {
    // poll skips negative descriptors and leaves their revents at 0, so closed streams need no
    // special case. The output entries' positions match the indexes in the read loop below.
    pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
    const int timeout = poll_timeout(deadline);
    if (timeout == 0) return false;
    if (::poll(fds, 3, timeout) < 0) {
        // An interrupted wait counts as a round; the caller comes back and the timeout is worked
        // out afresh.
        if (errno == EINTR) return true;
        fail("poll", errno);
    }
    // Any event counts, not just POLLOUT: when the child has closed its input, the write fails and
    // the rest is dropped.
    if (in_fd >= 0 && fds[2].revents != 0) {
        const ssize_t n = ::write(in_fd, pending_in.data(), pending_in.size());
        if (n > 0) pending_in.erase(0, static_cast<std::size_t>(n));
        if (n < 0 && errno != EAGAIN && errno != EINTR) pending_in.clear();  // the child went away
        if (pending_in.empty()) close_fd(in_fd);
    }
    for (auto [index, fd, into] : {std::tuple{0, &out_fd, &out}, std::tuple{1, &err_fd, &err}}) {
        // A hang-up may come without POLLIN; the read then returns 0 and closes the stream.
        if (*fd < 0 || fds[index].revents == 0) continue;
        char buf[65536];
        const ssize_t n = ::read(*fd, buf, sizeof buf);
        if (n > 0) {
            into->append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close_fd(*fd);
        }
    }
    return true;
}

bool Process::read_until(const std::function<bool()>& done, Clock::time_point deadline) {
    // Tested before the first round too, so output collected earlier can satisfy it without
    // waiting.
    while (!done()) {
        if (impl_->out_fd < 0 && impl_->err_fd < 0) return false;
        if (!impl_->pump(deadline)) return false;
    }
    return true;
}

ProcessResult Process::finish(Clock::time_point deadline) {
    Impl& child = *impl_;
    // A repeated call skips the waiting and returns the stored result again.
    if (!child.reaped) {
        // The end comes only when every holder of the write ends has closed them, including
        // processes the child started.
        while (child.out_fd >= 0 || child.err_fd >= 0) {
            if (!child.pump(deadline)) {
                child.kill_child();
                child.result.timed_out = true;
                break;
            }
        }
        // Done before reaping so that a child still reading its input sees the end of it instead
        // of waiting forever.
        child.close_pipes();
        child.reap(deadline);
    }
    ProcessResult result = child.result;
    result.out = child.out;
    result.err = child.err;
    return result;
}

void Process::Impl::reap(Clock::time_point deadline) {
    int status = 0;
    for (;;) {
        // Without a deadline, a plain blocking wait.
        const bool block = deadline == Clock::time_point::max() || result.timed_out;
        const pid_t done = ::waitpid(pid, &status, block ? 0 : WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) fail("waitpid", errno);
        if (done == 0) {
            if (Clock::now() >= deadline) {
                kill_child();
                result.timed_out = true;
            } else {
                // waitpid takes no timeout, so the child is checked every 2 ms until the deadline.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    }
    reaped = true;
    // Just one of the two applies; the other field keeps its default. A child killed at its limit
    // reports exit_code -1 and signal 9.
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

void Process::Impl::kill_child() {
    // The guard matters: kill with a pid of -1 would address every process the test may signal.
    if (pid <= 0 || reaped) return;
    if (own_group) ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

void Process::signal(int signal) {
    // Reaches the child alone, even when it leads a group, unlike kill_child.
    if (impl_->pid > 0 && !impl_->reaped) ::kill(impl_->pid, signal);
}

void Process::close_stdout() { close_fd(impl_->out_fd); }

pid_t Process::release() {
    impl_->close_pipes();
    // With the pid at -1 the destructor neither kills nor waits.
    return std::exchange(impl_->pid, -1);
}

ProcessResult run_shell(const std::string& command, Stream err) {
    ProcessRequest request;
    request.argv = {"/bin/sh", "-c", command};
    request.err = err;
    return run_process(request);
}

void wait_until_ended(pid_t pid) {
    siginfo_t info{};
    // WNOWAIT leaves the exit status in place, so a later waitpid can still collect it.
    // Interrupted waits are retried; other errors end the loop.
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
}

}  // namespace nk::test
