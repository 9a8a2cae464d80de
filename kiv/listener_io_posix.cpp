// A listener's waiting on POSIX: one poll over a self-pipe (the handler of
// SIGTERM, SIGINT and SIGHUP writes a byte into it), the listening socket
// and the connections. Standard output is written a pipe's atomic unit at a
// time, each when there is room for it, so that a reader that stops reading
// cannot keep a signal from ending the listener.
#include "kiv/listener_io.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "kiv/fs.h"

namespace kiv {

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The write end of the self-pipe while a ListenerIo lives, else -1.
volatile sig_atomic_t stop_pipe = -1;

extern "C" void note_stop(int) {
    const int saved = errno;
    const int fd = stop_pipe;
    // A full pipe is readable already: the byte may be dropped.
    if (fd >= 0) (void)!::write(fd, "s", 1);
    errno = saved;
}

// Both ends close-on-exec and non-blocking. Marked just after their birth,
// they are still never inherited: the kiv starts no program of its own and
// runs on one thread.
void make_self_pipe(Fd& read_end, Fd& write_end) {
    int fds[2];
    if (::pipe(fds) != 0) throw_error("cannot create a pipe", errno);
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    for (int fd : fds) {
        const int fd_flags = ::fcntl(fd, F_GETFD);
        const int fl_flags = ::fcntl(fd, F_GETFL);
        if (fd_flags < 0 || fl_flags < 0 || ::fcntl(fd, F_SETFD, fd_flags | FD_CLOEXEC) != 0 ||
            ::fcntl(fd, F_SETFL, fl_flags | O_NONBLOCK) != 0) {
            throw_error("cannot prepare a pipe", errno);
        }
    }
}

}  // namespace

struct ListenerIo::State {
    Fd stops;  // read end of the self-pipe
    Fd stops_write;

    int signal_fd() const { return static_cast<int>(stops.get()); }

    // Reads away the bytes of the stops that came.
    void drain() const {
        char buf[64];
        while (::read(signal_fd(), buf, sizeof buf) > 0) {
        }
    }
};

ListenerIo::ListenerIo(const std::string&) : state_(std::make_unique<State>()) {
    make_self_pipe(state_->stops, state_->stops_write);
    stop_pipe = static_cast<int>(state_->stops_write.get());
    struct sigaction action {};
    action.sa_handler = note_stop;
    sigemptyset(&action.sa_mask);
    // Calls that a stop interrupts go on; the waits below poll the pipe.
    action.sa_flags = SA_RESTART;
    for (int signal : kStopSignals) {
        if (::sigaction(signal, &action, nullptr) != 0) throw_error("cannot catch signals", errno);
    }
}

// The handlers stay, writing nowhere: a stop that comes while the listener
// ends changes nothing, as the listener has finished.
ListenerIo::~ListenerIo() { stop_pipe = -1; }

void ListenerIo::watch_listening(const Socket&) {}

void ListenerIo::watch_connection(const Socket&) {}

ListenerIo::Ready ListenerIo::wait(const Socket& listening, bool accepting,
                                   const std::vector<const Socket*>& connections, long long timeout_ms) {
    std::vector<pollfd> fds;
    fds.reserve(2 + connections.size());
    fds.push_back({state_->signal_fd(), POLLIN, 0});
    fds.push_back({static_cast<int>(listening.get()), static_cast<short>(accepting ? POLLIN : 0), 0});
    for (const Socket* connection : connections) fds.push_back({static_cast<int>(connection->get()), POLLIN, 0});
    Ready ready;
    ready.connections.assign(connections.size(), false);
    if (::poll(fds.data(), fds.size(), static_cast<int>(timeout_ms)) < 0) {
        if (errno == EINTR) return ready;
        throw_error("poll failed", errno);
    }
    if (fds[0].revents != 0) {
        state_->drain();
        ready.stop = true;
        return ready;
    }
    ready.listening = fds[1].revents != 0;
    for (std::size_t i = 0; i < connections.size(); ++i) ready.connections[i] = fds[2 + i].revents != 0;
    return ready;
}

ListenerIo::Printed ListenerIo::print(std::string_view text) {
    while (!text.empty()) {
        pollfd fds[2] = {{STDOUT_FILENO, POLLOUT, 0}, {state_->signal_fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Ended by a signal: what is not printed whole stays queued.
        if (fds[1].revents != 0) return Printed::stopped;
        ssize_t n = ::write(STDOUT_FILENO, text.data(), std::min<std::size_t>(text.size(), PIPE_BUF));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            break;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return text.empty() ? Printed::whole : Printed::failed;
}

bool ListenerIo::stopped_within(long long ms) {
    pollfd p{state_->signal_fd(), POLLIN, 0};
    long long until = now_ms() + ms;
    while (now_ms() < until) {
        if (::poll(&p, 1, static_cast<int>(until - now_ms())) > 0) return true;
    }
    return false;
}

bool stop_from_outside(const std::string&, long long, long long) { return false; }

}  // namespace kiv
