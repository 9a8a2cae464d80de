// A listener's waiting on POSIX: one poll over a signalfd (SIGTERM, SIGINT
// and SIGHUP are blocked and read from it), the listening socket and the
// connections. Standard output is written a pipe's atomic unit at a time,
// each when there is room for it, so that a reader that stops reading
// cannot keep a signal from ending the listener.
#include "kiv/listener_io.h"

#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "kiv/fs.h"

namespace kiv {

struct ListenerIo::State {
    Fd signals;
    sigset_t blocked{};

    int signal_fd() const { return static_cast<int>(signals.get()); }
};

ListenerIo::ListenerIo(const std::string&) : state_(std::make_unique<State>()) {
    sigemptyset(&state_->blocked);
    sigaddset(&state_->blocked, SIGTERM);
    sigaddset(&state_->blocked, SIGINT);
    sigaddset(&state_->blocked, SIGHUP);
    if (::sigprocmask(SIG_BLOCK, &state_->blocked, nullptr) != 0) throw_error("cannot block signals", errno);
    state_->signals.reset(::signalfd(-1, &state_->blocked, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!state_->signals) throw_error("cannot create signalfd", errno);
}

ListenerIo::~ListenerIo() = default;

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
        signalfd_siginfo info;
        while (::read(state_->signal_fd(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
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
