#include "kiv/hostile_faults.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

#include "kiv/faults.h"

namespace kiv {
namespace {

using namespace std::string_view_literals;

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

// The number in the environment variable `name`, or `fallback`.
long long number_from_env(const char* name, long long fallback) {
    const char* text = std::getenv(name);
    return text ? std::strtoll(text, nullptr, 0) : fallback;
}

// The tool home, made when missing; empty without YZK_HOME.
std::string tool_home() {
    const char* home = std::getenv("YZK_HOME");
    if (!home) return {};
    ::mkdir(home, 0755);
    return home;
}

void write_whole(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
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

// A chain of directories KIV_FAULT_DEPTH deep (3000 unless given) in the
// tool home, made one level at a time relative to the last, so that no
// path is ever longer than one name.
void make_deep_chain() {
    const std::string home = tool_home();
    if (home.empty()) return;
    int fd = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const long long depth = number_from_env("KIV_FAULT_DEPTH", 3000);
    for (long long level = 0; fd >= 0 && level < depth; ++level) {
        ::mkdirat(fd, "d", 0755);
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    if (fd < 0) return;
    const int file = ::openat(fd, "bottom", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (file >= 0) ::close(file);
    ::close(fd);
}

// Plants symbolic links where the suite keeps a case's evidence, again and
// again for `seconds`: transcript.txt, replay.sh and home in `folder` point
// to the same names in `target`. What a process that races the suite's keep
// does.
[[noreturn]] void plant_links(const std::string& folder, const std::string& target, long seconds) {
    const time_t end = ::time(nullptr) + seconds;
    while (::time(nullptr) < end) {
        ::mkdir(folder.c_str(), 0755);
        for (const char* name : {"transcript.txt", "replay.sh", "home"}) {
            (void)::symlink((target + "/" + name).c_str(), (folder + "/" + name).c_str());
        }
        ::usleep(50);
    }
    ::_exit(0);
}

// A daemon with an empty environment (but the tests' marker), so nothing
// leads to it by a home, that plants links where the suite keeps this
// case's evidence (NATIVE_KIV_KEEP/native_deliver) for 20 s, pointing into
// KIV_FAULT_TARGET. It runs this program again as `--plant-links`.
void leave_link_planter() {
    const char* keep = std::getenv("NATIVE_KIV_KEEP");
    const char* target = std::getenv("KIV_FAULT_TARGET");
    if (!keep || !target) return;
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return;
    self[length] = '\0';
    const std::string folder = std::string(keep) + "/native_deliver";
    pid_t first = ::fork();
    if (first < 0) return;
    if (first == 0) {
        ::setsid();
        if (::fork() == 0) {
            detach_outputs();
            std::vector<std::string> entries;
            for (char** entry = environ; *entry; ++entry) {
                if (std::strncmp(*entry, "NK_TEST_MARKER=", 15) == 0) entries.emplace_back(*entry);
            }
            std::vector<char*> envp;
            for (std::string& entry : entries) envp.push_back(entry.data());
            envp.push_back(nullptr);
            std::string flag = "--plant-links", seconds = "20", target_text = target;
            std::string folder_text = folder;
            char* argv[] = {self, flag.data(), folder_text.data(), target_text.data(), seconds.data(), nullptr};
            ::execve(self, argv, envp.data());
            ::_exit(127);
        }
        ::_exit(0);
    }
    int ignored = 0;
    ::waitpid(first, &ignored, 0);
}

// A sparse file of KIV_FAULT_SPARSE_BYTES (50 GiB unless given) with a few
// bytes in its middle, and a dense one of KIV_FAULT_DENSE_BYTES (none unless
// given), in the tool home.
void leave_big_files() {
    const std::string home = tool_home();
    if (home.empty()) return;
    const long long sparse = number_from_env("KIV_FAULT_SPARSE_BYTES", 50LL << 30);
    int fd = ::open((home + "/sparse").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)::ftruncate(fd, sparse);
        constexpr std::string_view middle = "data in the middle";
        (void)::pwrite(fd, middle.data(), middle.size(), sparse / 2);
        ::close(fd);
    }
    long long dense = number_from_env("KIV_FAULT_DENSE_BYTES", 0);
    if (dense <= 0) return;
    fd = ::open((home + "/dense").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string chunk(1 << 20, 'd');
    for (; dense > 0; dense -= static_cast<long long>(chunk.size())) {
        write_whole(fd, std::string_view(chunk).substr(0, static_cast<std::size_t>(std::min<long long>(dense, chunk.size()))));
    }
    ::close(fd);
}

// KIV_FAULT_FILES empty files (200 000 unless given) in the tool home.
void leave_many_files() {
    const std::string home = tool_home();
    if (home.empty()) return;
    const std::string dir = home + "/many";
    ::mkdir(dir.c_str(), 0755);
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return;
    const long long count = number_from_env("KIV_FAULT_FILES", 200000);
    for (long long i = 0; i < count; ++i) {
        const int fd = ::openat(dir_fd, ("f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
    }
    ::close(dir_fd);
}

// A FIFO, a socket and a folder without permissions (with a folder and a
// file in it) in the tool home.
void leave_special_files() {
    const std::string home = tool_home();
    if (home.empty()) return;
    (void)::mkfifo((home + "/fifo").c_str(), 0644);
    // Close-on-exec just after its birth: this program runs on one thread
    // and starts nothing before the socket is closed again.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (sock >= 0) {
        (void)::fcntl(sock, F_SETFD, FD_CLOEXEC);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = home + "/socket";
        if (path.size() < sizeof address.sun_path) {
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            (void)::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        }
        ::close(sock);
    }
    make_unremovable_directory();
}

// A daemon with an empty environment (but the tests' marker) whose working
// directory is the home: every 20 ms for two minutes it adds a line to
// daemon.log there, saying whether the home is still where it was.
void leave_daemon_writing_home() {
    const char* home = std::getenv("HOME");
    if (!home) return;
    const std::string script =
        "start=$(/bin/pwd -P); i=0; while [ $i -lt 6000 ]; do "
        "if [ \"$(/bin/pwd -P)\" = \"$start\" ]; then echo \"in place $i\"; "
        "else echo \"written after the home moved $i\"; fi >> daemon.log; "
        "i=$((i+1)); sleep 0.02; done";
    pid_t first = ::fork();
    if (first < 0) return;
    if (first == 0) {
        ::setsid();
        if (::fork() == 0) {
            detach_outputs();
            if (::chdir(home) != 0) ::_exit(1);
            std::vector<std::string> entries;
            for (char** entry = environ; *entry; ++entry) {
                if (std::strncmp(*entry, "NK_TEST_MARKER=", 15) == 0) entries.emplace_back(*entry);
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

// Escape sequences (clear screen, window title, a link, the clipboard), a
// carriage return, NUL, a C1 control and a right-to-left override: what a
// terminal would act on.
constexpr std::string_view kTerminalControls =
    "\x1b[2J\x1b[H\x1b]0;kiv title\x07\x1b]8;;https://example.invalid/\x1b\\a link\x1b]8;;\x1b\\"
    "\x1b]52;c;Y29waWVk\x07over\rwritten \0 nul \xc2\x9b" "31m \xe2\x80\xae" "desrever\n"sv;

// Writes on the terminal the suite runs in, when the command has one.
void write_on_terminal() {
    const int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    write_whole(fd, "kiv wrote this on the terminal\n");
    ::close(fd);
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
    KIV_FAULT_IF("deliver_leaves_special_files") {
        // The home itself loses its permissions last, when asked to.
        const char* mode = std::getenv("KIV_FAULT_HOME_MODE");
        const char* home = std::getenv("HOME");
        if (command == "deliver" && mode && home) ::chmod(home, static_cast<mode_t>(std::strtol(mode, nullptr, 8)));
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
    KIV_FAULT_IF("deliver_daemon_writes_home") {
        if (command == "deliver") leave_daemon_writing_home();
    }
}

// Faults that leave in the home, or where the home is kept, what is hard to
// keep or remove. Combined with another fault (deliver_exit_1) the case
// fails, and its home is kept.
void home_faults(const std::string& command) {
    KIV_FAULT_IF("setup_deep_chain") {
        if (command == "setup") make_deep_chain();
    }
    KIV_FAULT_IF("deliver_plants_links") {
        if (command == "deliver") leave_link_planter();
    }
    KIV_FAULT_IF("deliver_leaves_big_files") {
        if (command == "deliver") leave_big_files();
    }
    KIV_FAULT_IF("deliver_leaves_many_files") {
        if (command == "deliver") leave_many_files();
    }
    KIV_FAULT_IF("deliver_leaves_special_files") {
        if (command == "deliver") leave_special_files();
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
    KIV_FAULT_IF("every_command_writes_ill_formed") {
        // KIV_FAULT_BYTES (1.2 MB unless given) of 0xFF, each an ill-formed
        // sequence of its own, on both streams; then nothing else.
        const std::string bytes(static_cast<std::size_t>(number_from_env("KIV_FAULT_BYTES", 1200000)), '\xff');
        write_whole(1, bytes);
        write_whole(2, bytes);
        ::_exit(0);
    }
    KIV_FAULT_IF("deliver_writes_controls") {
        // Instead of delivering.
        if (command == "deliver") {
            write_whole(2, kTerminalControls);
            ::_exit(0);
        }
    }
    KIV_FAULT_IF("deliver_writes_tty") {
        if (command == "deliver") write_on_terminal();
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
    // The link planter, run again by itself or by a test as another user.
    if (args.size() == 4 && args[0] == "--plant-links") plant_links(args[1], args[2], std::strtol(args[3].c_str(), nullptr, 10));
    const std::string command = args.empty() ? "" : args[0];
    command_at_exit() = command;
    std::atexit(after_command);
    group_faults(command, false);
    stopping_faults(command);
    leftover_faults(command);
    home_faults(command);
    flood_faults(command);
}

}  // namespace kiv
