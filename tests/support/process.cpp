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

extern char** environ;

namespace nk::test {
namespace {

[[noreturn]] void fail(const std::string& what, int err) {
    throw std::runtime_error(what + ": " + std::strerror(err));
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

struct PipeEnds {
    int read = -1;
    int write = -1;
};

PipeEnds make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe2", errno);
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
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Process::Clock::now());
    if (left.count() <= 0) return 0;
    return left.count() > 60'000 ? 60'000 : static_cast<int>(left.count());
}

}  // namespace

std::vector<std::string> environment_with(const EnvChanges& changes, std::optional<std::vector<std::string>> base) {
    std::vector<std::string> entries;
    if (!base) {
        base.emplace();
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) base->emplace_back(*entry);
    }
    for (std::string& entry : *base) {
        if (changes.count(entry.substr(0, entry.find('='))) == 0) entries.push_back(std::move(entry));
    }
    for (const auto& [name, value] : changes) {
        if (value) entries.push_back(name + "=" + *value);
    }
    return entries;
}

Process::Process(const ProcessRequest& request) : own_group_(request.own_group) {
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
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attr, &empty);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (request.own_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);

    std::vector<char*> argv;
    for (const std::string& arg : request.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    const std::string& program = request.argv[0];
    const int rc = program.find('/') == std::string::npos
                       ? ::posix_spawnp(&pid_, program.c_str(), &actions, &attr, argv.data(), envp.data())
                       : ::posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close_fd(in.read);
    close_fd(out.write);
    close_fd(err.write);
    if (rc != 0) {
        pid_ = -1;
        close_all();
        fail("cannot start " + program, rc);
    }
    in_fd_ = in.write;
    out_fd_ = out.read;
    err_fd_ = err.read;
    pending_in_ = request.stdin_bytes;
    if (in_fd_ >= 0) {
        if (pending_in_.empty()) close_fd(in_fd_);
        else ::fcntl(in_fd_, F_SETFL, O_NONBLOCK);
    }
}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      own_group_(other.own_group_),
      reaped_(other.reaped_),
      in_fd_(std::exchange(other.in_fd_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)),
      pending_in_(std::move(other.pending_in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      result_(std::move(other.result_)) {}

Process::~Process() {
    close_pipes();
    if (pid_ > 0 && !reaped_) {
        kill_child();
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

void Process::close_pipes() {
    close_fd(in_fd_);
    close_fd(out_fd_);
    close_fd(err_fd_);
}

bool Process::pump(Clock::time_point deadline) {
    pollfd fds[3] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}, {in_fd_, POLLOUT, 0}};
    const int timeout = poll_timeout(deadline);
    if (timeout == 0) return false;
    if (::poll(fds, 3, timeout) < 0) {
        if (errno == EINTR) return true;
        fail("poll", errno);
    }
    if (in_fd_ >= 0 && fds[2].revents != 0) {
        const ssize_t n = ::write(in_fd_, pending_in_.data(), pending_in_.size());
        if (n > 0) pending_in_.erase(0, static_cast<std::size_t>(n));
        if (n < 0 && errno != EAGAIN && errno != EINTR) pending_in_.clear();  // the child went away
        if (pending_in_.empty()) close_fd(in_fd_);
    }
    for (auto [index, fd, into] : {std::tuple{0, &out_fd_, &out_}, std::tuple{1, &err_fd_, &err_}}) {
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
    while (!done()) {
        if (out_fd_ < 0 && err_fd_ < 0) return false;
        if (!pump(deadline)) return false;
    }
    return true;
}

ProcessResult Process::finish(Clock::time_point deadline) {
    if (!reaped_) {
        while (out_fd_ >= 0 || err_fd_ >= 0) {
            if (!pump(deadline)) {
                kill_child();
                result_.timed_out = true;
                break;
            }
        }
        close_pipes();
        reap(deadline);
    }
    ProcessResult result = result_;
    result.out = out_;
    result.err = err_;
    return result;
}

void Process::reap(Clock::time_point deadline) {
    int status = 0;
    for (;;) {
        // Without a deadline, a plain blocking wait.
        const bool block = deadline == Clock::time_point::max() || result_.timed_out;
        const pid_t done = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
        if (done == pid_) break;
        if (done < 0 && errno != EINTR) fail("waitpid", errno);
        if (done == 0) {
            if (Clock::now() >= deadline) {
                kill_child();
                result_.timed_out = true;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    }
    reaped_ = true;
    if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
}

void Process::kill_child() {
    if (pid_ <= 0 || reaped_) return;
    if (own_group_) ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
}

void Process::signal(int signal) {
    if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

void Process::close_stdout() { close_fd(out_fd_); }

pid_t Process::release() {
    close_pipes();
    return std::exchange(pid_, -1);
}

ProcessResult run_process(const ProcessRequest& request) {
    Process process(request);
    const Process::Clock::time_point deadline =
        request.time_limit ? Process::Clock::now() + *request.time_limit : Process::Clock::time_point::max();
    return process.finish(deadline);
}

ProcessResult run_shell(const std::string& command, Stream err) {
    ProcessRequest request;
    request.argv = {"/bin/sh", "-c", command};
    request.err = err;
    return run_process(request);
}

void wait_until_ended(pid_t pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
}

}  // namespace nk::test
