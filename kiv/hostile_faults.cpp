#include "kiv/hostile_faults.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

#include "kiv/faults.h"

namespace kiv {
namespace {

// How long a process that the double leaves behind lives at most, so that
// one a broken suite fails to end does not stay for ever.
constexpr unsigned kLingerSeconds = 120;

[[noreturn]] void linger() {
    for (unsigned left = kLingerSeconds; left > 0;) left = ::sleep(left);
    ::_exit(0);
}

void detach_outputs() {
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd < 0) return;
    for (int fd = 0; fd < 3; ++fd) ::dup2(null_fd, fd);
    if (null_fd > 2) ::close(null_fd);
}

// A process left running in the command's own process group; it keeps the
// command's standard streams unless `detach` is set.
void leave_process(bool detach) {
    pid_t pid = ::fork();
    if (pid != 0) return;
    if (detach) detach_outputs();
    linger();
}

// A daemon: a session of its own, outputs on /dev/null, parent gone.
void leave_daemon() {
    pid_t first = ::fork();
    if (first < 0) return;
    if (first == 0) {
        ::setsid();
        if (::fork() == 0) {
            detach_outputs();
            linger();
        }
        ::_exit(0);
    }
    int ignored = 0;
    ::waitpid(first, &ignored, 0);
}

// Dies by SIGSEGV, as a kiv with a bad pointer would: with the default
// action (a sanitizer's handler would exit instead) and no core file.
[[noreturn]] void crash() {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
    ::_exit(139);
}

void make_unremovable_directory() {
    const char* tool_home = std::getenv("YZK_HOME");
    if (!tool_home) return;
    const std::string locked = std::string(tool_home) + "/locked";
    ::mkdir(tool_home, 0755);
    ::mkdir(locked.c_str(), 0755);
    ::mkdir((locked + "/inner").c_str(), 0755);
    int fd = ::open((locked + "/inner/file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    ::chmod((locked + "/inner").c_str(), 0);
    ::chmod(locked.c_str(), 0);
}

// Writes lines of `fill` on `fd` without end, until a write fails.
[[noreturn]] void write_without_end(int fd, char fill) {
    const std::string chunk(4095, fill);
    std::string lines;
    for (int i = 0; i < 16; ++i) lines.append(chunk).push_back('\n');
    while (::write(fd, lines.data(), lines.size()) >= 0) {
    }
    ::_exit(1);
}

// `count` processes left running in the command's group, outputs detached.
void leave_sleepers(long count) {
    for (long i = 0; i < count; ++i) leave_process(true);
}

// A daemon without HOME in its environment (so nothing leads to it by its
// home) that makes a directory of the home again after the case has
// removed it.
void leave_home_maker() {
    const char* home = std::getenv("HOME");
    if (!home) return;
    const std::string script = "sleep 0.5; mkdir -p '" + std::string(home) + "/.yzk/again'; exec sleep 120";
    pid_t first = ::fork();
    if (first < 0) return;
    if (first == 0) {
        ::setsid();
        if (::fork() == 0) {
            detach_outputs();
            std::vector<std::string> entries;
            for (char** entry = environ; *entry; ++entry) {
                const std::string text = *entry;
                if (text.rfind("HOME=", 0) == 0 || text.rfind("USERPROFILE=", 0) == 0 ||
                    text.rfind("YZK_HOME=", 0) == 0)
                    continue;
                entries.push_back(text);
            }
            std::vector<char*> envp;
            for (std::string& entry : entries) envp.push_back(entry.data());
            envp.push_back(nullptr);
            char sh[] = "/bin/sh", dash_c[] = "-c";
            char* argv[] = {sh, dash_c, const_cast<char*>(script.c_str()), nullptr};
            ::execve("/bin/sh", argv, envp.data());
            ::_exit(127);
        }
        ::_exit(0);
    }
    int ignored = 0;
    ::waitpid(first, &ignored, 0);
}

// Faults that reach the command's whole process group: a one-shot command
// that signals its group as it ends (the shell's `trap 'kill 0' EXIT`),
// which ends the command too; a `list` that leaves a process in its group
// and never ends.
void group_faults(const std::string& command, bool at_exit) {
    KIV_FAULT_IF("kills_its_group") {
        if (at_exit && command != "poll") ::kill(0, SIGTERM);
    }
    KIV_FAULT_IF("list_hangs_with_a_child") {
        if (!at_exit && command == "list") {
            leave_process(true);
            linger();
        }
    }
}

// The command, for what runs at exit, when the arguments are gone.
std::string& command_at_exit() {
    static std::string* command = new std::string;
    return *command;
}

// What a fault does once the command has run. Output is written unbuffered,
// so everything the command wrote is out already.
void after_command() {
    const std::string& command = command_at_exit();
    KIV_FAULT_IF("poll_never_exits") {
        if (command == "poll") linger();
    }
    KIV_FAULT_IF("poll_slow_exit") {
        // Ends a second after it has delivered: late for a suite that looks
        // only every so often.
        if (command == "poll") ::sleep(1);
    }
    KIV_FAULT_IF("unremovable_dir") {
        if (command == "setup") make_unremovable_directory();
    }
    KIV_FAULT_IF("poll_kills_its_group") {
        // The shell's `trap 'kill 0' EXIT`.
        if (command == "poll") ::kill(0, SIGTERM);
    }
    group_faults(command, true);
}

// Faults that crash or never end.
void stopping_faults(const std::string& command) {
    KIV_FAULT_IF("deliver_crashes") {
        if (command == "deliver") crash();
    }
    KIV_FAULT_IF("hang_list") {
        if (command == "list") linger();
    }
    KIV_FAULT_IF("hang_every_command") {
        linger();
    }
    KIV_FAULT_IF("list_hangs_outside_its_group") {
        // Joins the suite's group, leaving its own empty.
        if (command == "list") {
            ::setpgid(0, ::getpgid(::getppid()));
            linger();
        }
    }
}

// Faults that leave processes running behind the command.
void leftover_faults(const std::string& command) {
    const bool poll = command == "poll";
    KIV_FAULT_IF("leave_pipe_holder") {
        if (!poll) leave_process(false);
    }
    KIV_FAULT_IF("leave_grouped") {
        if (!poll) leave_process(true);
    }
    KIV_FAULT_IF("setup_setsid_daemon") {
        if (command == "setup") leave_daemon();
    }
    KIV_FAULT_IF("poll_leaves_pipe_holder") {
        if (poll) leave_process(false);
    }
    KIV_FAULT_IF("poll_never_exits") {
        if (poll) leave_process(true);
    }
    KIV_FAULT_IF("list_leaves_sleepers") {
        if (command == "list") {
            const char* count = std::getenv("KIV_FAULT_SLEEPERS");
            leave_sleepers(count ? std::strtol(count, nullptr, 10) : 20);
        }
    }
    KIV_FAULT_IF("setup_daemon_remakes_home") {
        if (command == "setup") leave_home_maker();
    }
}

// Faults that write more than anyone should keep.
void flood_faults(const std::string& command) {
    const bool poll = command == "poll";
    KIV_FAULT_IF("poll_floods_stderr") {
        if (poll) {
            // More than a pipe holds, before the listener listens.
            const std::string chunk(4096, '.');
            for (int i = 0; i < 48; ++i) {
                if (::write(2, chunk.data(), chunk.size()) < 0) break;
            }
            (void)!::write(2, "\n", 1);
        }
    }
    KIV_FAULT_IF("list_floods_stdout") {
        if (command == "list") write_without_end(1, 'y');
    }
    KIV_FAULT_IF("poll_floods_stdout") {
        if (poll) write_without_end(1, 'y');
    }
    KIV_FAULT_IF("send_floods_stderr") {
        if (command == "send") {
            // 200 MB, then a failure.
            const std::string chunk(1 << 20, '.');
            for (int i = 0; i < 200; ++i) {
                if (::write(2, chunk.data(), chunk.size()) < 0) break;
            }
            ::_exit(1);
        }
    }
}

}  // namespace

void hostile_faults(const std::vector<std::string>& args) {
    const std::string command = args.empty() ? "" : args[0];
    command_at_exit() = command;
    std::atexit(after_command);
    group_faults(command, false);
    stopping_faults(command);
    leftover_faults(command);
    flood_faults(command);
}

}  // namespace kiv
