/* The work of the case native_setup done by a bare C program: a fresh home
 * with its two JSON files, `kiv setup testid` started with posix_spawn and
 * its output read through two pipes, the exit code, the token and the ready
 * file checked, the home removed. bench/startup.py times it against the
 * suite running that one case as a whole process.
 *
 * usage: bare_setup_case KIV; exits 0 when the checks hold. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

/* Runs one setup command in a throwaway home and turns what it left behind into an exit code. main
   lays out the home through write_text, builds a child environment that points at it, spawns the
   program on three pipes, drains both output streams to their end and then reaps the child. The
   checks come before nftw walks the home with remove_entry, because the ready file lies inside it.
   Exit 3 comes from a failed mkdtemp, pipe2, posix_spawn or poll, 2 from wrong usage and 1 from a
   check that did not hold. */
extern char** environ;

static int write_text(const char* path, const char* text) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    size_t size = strlen(text);
    /* One write has to take the whole text; a short count is reported as failure, not continued. */
    int ok = write(fd, text, size) == (ssize_t)size;
    close(fd);
    return ok ? 0 : -1;
}

static int remove_entry(const char* path, const struct stat* st, int flag, struct FTW* ftw) {
    (void)st;
    (void)flag;
    (void)ftw;
    /* A nonzero result stops the nftw walk, so the entries after one that cannot be removed stay. */
    return remove(path);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s KIV\n", argv[0]);
        return 2;
    }
    const char* kiv = argv[1];
    const char* tmp = getenv("TMPDIR");
    char home[4096];
    snprintf(home, sizeof home, "%s/bare-case-XXXXXX", tmp && *tmp ? tmp : "/tmp");
    if (!mkdtemp(home)) return 3;

    char path[4200];
    char text[8400];
    snprintf(path, sizeof path, "%s/.claude", home);
    mkdir(path, 0755);
    snprintf(path, sizeof path, "%s/.claude/settings.json", home);
    snprintf(text, sizeof text, "{\"env\":{\"KIV\":\"%s\",\"LIVE\":\"%s live\"},\"hooks\":{}}", kiv, kiv);
    write_text(path, text);
    snprintf(path, sizeof path, "%s/.claude/LIVE_AGENT_IDS.json", home);
    write_text(path, "{\"ids\":[],\"last_used\":\"\"}");

    /* The suite's environment with the home's three variables set. */
    size_t count = 0;
    while (environ[count]) ++count;
    /* Three of the four extra slots are for the home variables, the last for the terminating null
       that calloc has already zeroed. With 10 inherited entries and none replaced, n ends at 13
       and env[13] is the null. */
    char** env = calloc(count + 4, sizeof *env);
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) {
        if (strncmp(environ[i], "HOME=", 5) && strncmp(environ[i], "USERPROFILE=", 12) &&
            strncmp(environ[i], "YZK_HOME=", 9)) {
            env[n++] = environ[i];
        }
    }
    char home_var[4200], profile_var[4200], yzk_var[4200];
    snprintf(home_var, sizeof home_var, "HOME=%s", home);
    snprintf(profile_var, sizeof profile_var, "USERPROFILE=%s", home);
    snprintf(yzk_var, sizeof yzk_var, "YZK_HOME=%s/.yzk", home);
    env[n++] = home_var;
    env[n++] = profile_var;
    env[n++] = yzk_var;

    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return 3;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    char* args[] = {(char*)kiv, "setup", "testid", NULL};
    pid_t pid;
    if (posix_spawn(&pid, kiv, &actions, NULL, args, env) != 0) return 3;
    posix_spawn_file_actions_destroy(&actions);
    /* With both ends of `in` closed, the child finds its input at its end. The write ends must go
       too, or the reads below would never see end of file. */
    close(in[0]);
    close(in[1]);
    close(out[1]);
    close(err[1]);

    static char captured[2][65536];
    size_t used[2] = {0, 0};
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return 3;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char buffer[4096];
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
                continue;
            }
            /* Keeps at most 65535 bytes of a stream, so the zeroed last byte still ends the string
               for strstr. With 65000 used, a read of 4096 keeps 535; later reads keep nothing but
               still empty the pipe, so the child cannot block on it. */
            size_t keep = (size_t)got < sizeof captured[i] - 1 - used[i] ? (size_t)got : sizeof captured[i] - 1 - used[i];
            memcpy(captured[i] + used[i], buffer, keep);
            used[i] += keep;
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    snprintf(path, sizeof path, "%s/.yzk/kivyard/testid/ready", home);
    struct stat st;
    const int ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && strstr(captured[1], "READY:testid") &&
                   stat(path, &st) == 0;
    /* FTW_DEPTH visits a directory after its contents, as remove needs; FTW_PHYS keeps the walk
       from following symbolic links. */
    nftw(home, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    free(env);
    return ok ? 0 : 1;
}
