#include "tests/kiv/kiv_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kivtest {
namespace {

// Writing to a child that exited without reading its input must show up as
// EPIPE, not end the test program.
const bool sigpipe_ignored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}();

// Only a guard against a hung child, never a measure of speed.
constexpr long long hang_guard_ms = 60'000;

long long now_ms() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

std::vector<std::string> child_environment(const TempHome& home, const EnvChanges& extra) {
    EnvChanges changes = {
        {"HOME", home.path().string()},
        {"USERPROFILE", home.path().string()},
        {"YZK_HOME", home.tool_home().string()},
        {"KIV_SESSION_ID", std::nullopt},
        {"KIV_FAULT", std::nullopt},
    };
    for (const auto& [name, value] : extra) changes[name] = value;
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        std::string name = text.substr(0, text.find('='));
        if (changes.count(name) == 0) env.push_back(text);
    }
    for (const auto& [name, value] : changes) {
        if (value) env.push_back(name + "=" + *value);
    }
    return env;
}

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe2");
        read = fds[0];
        write = fds[1];
    }
};

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Starts the program with the three pipes (stdin may be absent: /dev/null).
pid_t spawn(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
            int in_fd, int out_fd, int err_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    // The child gets SIGPIPE back at its default, as from a shell.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        errno = rc;
        fail("posix_spawn " + program);
    }
    return pid;
}

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) fail("waitpid");
    }
    return exit_code_of(status);
}

}  // namespace

TempHome::TempHome() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kiv-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
    path_ = pattern;
    std::filesystem::create_directories(path_ / ".claude");
    write_text(path_ / ".claude" / "LIVE_AGENT_IDS.json", R"({"ids":[],"last_used":""})");
}

TempHome::~TempHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Result run_kiv(const TempHome& home, const std::vector<std::string>& args, const Options& options) {
    std::string program = options.program.empty() ? reference_kiv() : options.program;
    Pipe in, out, err;
    pid_t pid = spawn(program, args, child_environment(home, options.env), in.read, out.write, err.write);
    close_fd(in.read);
    close_fd(out.write);
    close_fd(err.write);

    Result result;
    std::string_view pending = options.stdin_bytes;
    if (pending.empty()) close_fd(in.write);
    ::fcntl(in.write, F_SETFL, O_NONBLOCK);
    while (out.read >= 0 || err.read >= 0) {
        pollfd fds[3] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}, {in.write, POLLOUT, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            fail("poll");
        }
        if (in.write >= 0 && fds[2].revents != 0) {
            ssize_t n = ::write(in.write, pending.data(), pending.size());
            if (n > 0) pending.remove_prefix(static_cast<std::size_t>(n));
            if (n < 0 && errno != EAGAIN && errno != EINTR) pending = {};  // the child went away
            if (pending.empty()) close_fd(in.write);
        }
        for (auto [index, fd, into] : {std::tuple{0, &out.read, &result.out}, std::tuple{1, &err.read, &result.err}}) {
            if (*fd < 0 || fds[index].revents == 0) continue;
            char buf[65536];
            ssize_t n = ::read(*fd, buf, sizeof buf);
            if (n > 0) {
                into->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close_fd(*fd);
            }
        }
    }
    close_fd(in.write);
    result.exit_code = reap(pid);
    return result;
}

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

Listener::Listener(const TempHome& home, const std::vector<std::string>& args, const Options& options) {
    std::string program = options.program.empty() ? reference_kiv() : options.program;
    Pipe out, err;
    pid_ = spawn(program, args, child_environment(home, options.env), -1, out.write, err.write);
    ::close(out.write);
    ::close(err.write);
    out_fd_ = out.read;
    err_fd_ = err.read;
}

Listener::~Listener() {
    if (!exit_code_) {
        ::kill(pid_, SIGKILL);
        reap(pid_);
    }
    close_fd(out_fd_);
    close_fd(err_fd_);
}

bool Listener::pump(long long deadline_ms) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    long long left = deadline_ms - now_ms();
    if (left <= 0) return false;
    int ready = ::poll(fds, 2, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) fail("poll");
    for (auto [index, fd, into] : {std::tuple{0, &out_fd_, &out_}, std::tuple{1, &err_fd_, &err_}}) {
        if (*fd < 0 || fds[index].revents == 0) continue;
        char buf[65536];
        ssize_t n = ::read(*fd, buf, sizeof buf);
        if (n > 0) {
            into->append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close_fd(*fd);
        }
    }
    return true;
}

bool Listener::wait_ready() {
    long long deadline = now_ms() + hang_guard_ms;
    while (err_.find("LISTENING:") == std::string::npos) {
        if (err_fd_ < 0 || !pump(deadline)) return false;
    }
    return true;
}

bool Listener::wait_for_output(const std::string& text) {
    long long deadline = now_ms() + hang_guard_ms;
    while (out_.find(text) == std::string::npos) {
        if (out_fd_ < 0 || !pump(deadline)) return false;
    }
    return true;
}

int Listener::wait_exit() {
    if (exit_code_) return *exit_code_;
    long long deadline = now_ms() + hang_guard_ms;
    while (out_fd_ >= 0 || err_fd_ >= 0) {
        if (!pump(deadline)) {
            ::kill(pid_, SIGKILL);
            break;
        }
    }
    exit_code_ = reap(pid_);
    return *exit_code_;
}

void Listener::close_stdout() { close_fd(out_fd_); }

void Listener::signal(int sig) {
    if (!exit_code_) ::kill(pid_, sig);
}

std::string reference_kiv() { return KIV_REFERENCE_PATH; }
std::string double_kiv() { return KIV_DOUBLE_PATH; }

}  // namespace kivtest
