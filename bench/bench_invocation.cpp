// What one run_to_completion of `kiv list` costs, against the same command
// spawned and waited for as plainly as POSIX allows.
//
// Every sample runs in a home of its own, made before the clock starts and
// removed after it stops. The two ways take turns, and which goes first
// alternates, so drift in the machine's load falls on both alike. Both
// sides build the child's environment from the suite's inside the timed
// span, as run_to_completion does.
//
// Usage: bench_invocation [--iterations N]   (default 300, after 20 warm-up rounds)
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/sample_stats.h"
#include "fixtures/home.h"
#include "fixtures/invocation.h"
#include "fixtures/process/kiv_path.h"
#include "fixtures/process/platform.h"
#include "runner/case/failure.h"

// Times two ways of running one command in pairs and prints how they compare. In each round main
// lets through_run_to_completion and bare_spawn_and_wait each fill an Outcome, gives up if the
// exit codes or outputs differ, and keeps both times once the warm-up is over. The samples then go
// through summarize, and the ratios of medians and means are printed last. The helpers throw on
// failure, and main turns that into a message and exit code 1.
extern char** environ;

namespace {

using nk::bench::Clock;
using nk::bench::ms_between;

// One shape for both ways, so main can compare them field by field.
struct Outcome {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// The error number is passed in and not read from errno, because posix_spawn and its helpers
// return their error and need not set errno.
[[noreturn]] void fail(const std::string& what, int err) {
    throw std::runtime_error(what + ": " + std::strerror(err));
}

// Fits calls that return 0 or an error number. A call that returns -1 and sets errno would get the
// wrong text here.
void check(int rc, const char* what) {
    if (rc != 0) fail(what, rc);
}

// Drops the inherited home variables first and appends the new ones last, so each of the three
// names occurs once whatever the suite was started with.
std::vector<std::string> environment_for(const std::filesystem::path& home) {
    const std::pair<std::string, std::string> changes[] = {
        {"HOME", home.string()}, {"USERPROFILE", home.string()}, {"YZK_HOME", (home / ".yzk").string()}};
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        bool replaced = false;
        for (const auto& [name, value] : changes) {
            // The name must be followed directly by '='. For HOME, "HOME=/x" has it at index 4 and
            // is replaced, while "HOMEPATH=/x" has 'P' there and is kept. The size test comes
            // first so that the index is in range.
            replaced = replaced || (text.size() > name.size() && text.substr(0, name.size()) == name &&
                                    text[name.size()] == '=');
        }
        if (!replaced) env.emplace_back(text);
    }
    for (const auto& [name, value] : changes) env.push_back(name + '=' + value);
    return env;
}

// Three pipes, posix_spawn, stdin closed at once, stdout and stderr read to
// their end in one poll loop, waitpid.
Outcome bare_spawn_and_wait(const std::string& program, const std::vector<std::string>& args,
                            const std::filesystem::path& home) {
    std::vector<std::string> env = environment_for(home);
    std::vector<char*> envp;
    // envp and argv hold pointers into the strings of env and argv_strings, so those vectors must
    // stay unchanged until posix_spawn has returned. Each pointer array ends with a null, as exec
    // requires.
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_strings) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int in[2], out[2], err[2];
    for (int* ends : {in, out, err}) {
        if (const int error = nk::platform::make_cloexec_pipe(ends)) fail("pipe", error);
    }
    posix_spawn_file_actions_t actions;
    check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
    check(posix_spawn_file_actions_adddup2(&actions, in[0], 0), "adddup2");
    check(posix_spawn_file_actions_adddup2(&actions, out[1], 1), "adddup2");
    check(posix_spawn_file_actions_adddup2(&actions, err[1], 2), "adddup2");
    pid_t pid = -1;
    int rc = 0;
    {
        const nk::platform::SpawnLock hold;
        rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    }
    // The actions and the child's pipe ends are released before rc is looked at, so a failed spawn
    // takes the same path and has just the two read ends left to close.
    posix_spawn_file_actions_destroy(&actions);
    // Our copies of out[1] and err[1] must go, or the pipes would keep a writer and the loop below
    // would never reach end of file.
    for (int fd : {in[0], in[1], out[1], err[1]}) ::close(fd);
    if (rc != 0) {
        ::close(out[0]);
        ::close(err[0]);
        fail("posix_spawn", rc);
    }

    Outcome outcome;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    // sinks[i] belongs to fds[i]; the loop relies on the two arrays having the same order.
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    char buffer[64 * 1024];
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            fail("poll", errno);
        }
        for (int i = 0; i < 2; ++i) {
            // poll skips an entry whose fd is -1 and sets its revents to 0, so a stream already
            // closed is passed over here.
            if (fds[i].revents == 0) continue;
            // Zero means the stream has ended. EINTR and EAGAIN leave it open for another poll,
            // and any other error closes it as if it had ended.
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    int raw = 0;
    // Waiting starts after both streams have ended; waiting earlier could hang on a child blocked
    // by a full pipe.
    while (::waitpid(pid, &raw, 0) < 0) {
        if (errno != EINTR) fail("waitpid", errno);
    }
    // -1 marks a child ended by a signal; it cannot be mistaken for an exit code, which is 0 to
    // 255.
    outcome.exit_code = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return outcome;
}

Outcome through_run_to_completion(const std::vector<std::string>& args, const std::filesystem::path& home) {
    nk::Invocation invocation = nk::kiv_command(home);
    for (const std::string& arg : args) invocation.add_arg(arg);
    auto result = nk::run_to_completion(invocation);
    if (!result.ok()) throw std::runtime_error("run_to_completion: " + result.error().description);
    nk::CapturedOutput& captured = result.value();
    // The output is moved from the local result, which is not used again.
    return Outcome{captured.exit_code(), std::move(captured.stdout_bytes), std::move(captured.stderr_bytes)};
}

// "--iterations 50" gives 50. A count of 0, a negative one or a word fails the n > 0 test and, as
// argc is then 3, ends in the usage error. No arguments at all give the fallback.
int iterations_from(int argc, char** argv, int fallback) {
    if (argc == 3 && std::strcmp(argv[1], "--iterations") == 0) {
        int n = std::atoi(argv[2]);
        if (n > 0) return n;
    }
    if (argc != 1) throw std::runtime_error("usage: bench_invocation [--iterations N]");
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    // As in the suite: a child that stops reading its input must not end us.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        const int iterations = iterations_from(argc, argv, 300);
        const int warm_up = 20;
        const std::string program = nk::kiv_executable();
        const std::vector<std::string> args{"list"};

        std::vector<double> fixture_ms, bare_ms;
        // The warm-up rounds come first in the same count: with the default, i runs from 0 to 319
        // and the 300 rounds from 20 on are kept.
        for (int i = 0; i < warm_up + iterations; ++i) {
            nk::Home fixture_home = nk::setup_home();
            nk::Home bare_home = nk::setup_home();
            Outcome fixture, bare;
            double fixture_time = 0, bare_time = 0;
            auto time_fixture = [&] {
                auto start = Clock::now();
                fixture = through_run_to_completion(args, fixture_home.path());
                fixture_time = ms_between(start, Clock::now());
            };
            auto time_bare = [&] {
                auto start = Clock::now();
                bare = bare_spawn_and_wait(program, args, bare_home.path());
                bare_time = ms_between(start, Clock::now());
            };
            if (i % 2 == 0) {
                time_fixture();
                time_bare();
            } else {
                time_bare();
                time_fixture();
            }
            // Both ways must have run the same command to the same end.
            if (fixture.exit_code != 0 || bare.exit_code != 0 || fixture.out != bare.out ||
                fixture.err != bare.err) {
                throw std::runtime_error("the two ways disagree: exit " + std::to_string(fixture.exit_code) +
                                         " vs " + std::to_string(bare.exit_code) + ", stdout '" + fixture.out +
                                         "' vs '" + bare.out + "'");
            }
            if (i >= warm_up) {
                fixture_ms.push_back(fixture_time);
                bare_ms.push_back(bare_time);
            }
        }

        auto fixture = nk::bench::summarize(fixture_ms);
        auto bare = nk::bench::summarize(bare_ms);
        nk::bench::print_count("invocation.iterations", iterations);
        nk::bench::print_summary_ms("invocation.run_to_completion", fixture);
        nk::bench::print_summary_ms("invocation.bare_spawn", bare);
        // Above 1 means the fixture is slower: medians of 3.0 and 2.5 ms give 1.2.
        nk::bench::print_figure("invocation.ratio_median", fixture.median / bare.median);
        nk::bench::print_figure("invocation.ratio_mean", fixture.mean / bare.mean);
        return 0;
    } catch (const nk::CaseFailure& failure) {
        std::fprintf(stderr, "bench_invocation: %s\n", failure.message.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_invocation: %s\n", error.what());
    }
    return 1;
}
