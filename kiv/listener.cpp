#include "kiv/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <list>
#include <string>
#include <unordered_set>
#include <vector>

#include "kiv/faults.h"
#include "kiv/fs.h"
#include "kiv/identity.h"
#include "kiv/listener_file.h"
#include "kiv/output.h"
#include "kiv/perch_record.h"
#include "kiv/spool.h"
#include "kiv/timeouts.h"
#include "kiv/wire.h"

namespace kiv {
namespace {

// Connections served at once. When all are taken, a new one still gets in
// if an unauthenticated one can make room; otherwise it waits in the
// socket's backlog.
constexpr std::size_t max_connections = 128;
// An authenticated connection that completes no frame for this long is
// closed. One that has not shown the secret gets auth_timeout_ms().
constexpr long long idle_limit_ms = 10'000;
// The message ids remembered beyond those in the received store.
constexpr std::size_t remembered_ids = 100'000;

long long now_ms() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// Compares without an early exit, so the time taken says nothing about
// how much of a guessed secret was right.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// How one message appears on standard output: its body, with a line end
// added when it has none, then the sender on a line of its own.
std::string render(std::string_view from, std::string_view body) {
    std::string out(body);
    if (out.empty() || out.back() != '\n') out.push_back('\n');
    out += "__REPLY_TO__:";
    out += from;
    out.push_back('\n');
    return out;
}

// The message ids this perch has printed: those its received store names
// when the listener starts, and every one printed since (the newest
// `remembered_ids` of them). A message whose id is here is not printed
// again, whichever way it comes.
class DeliveredIds {
public:
    void add(const std::string& id) {
        if (id.empty() || !ids_.insert(id).second) return;
        order_.push_back(id);
        if (order_.size() > remembered_ids) {
            ids_.erase(order_.front());
            order_.pop_front();
        }
    }
    bool contains(const std::string& id) const { return !id.empty() && ids_.count(id) != 0; }

private:
    std::unordered_set<std::string> ids_;
    std::deque<std::string> order_;
};

struct Connection {
    Fd fd;
    FrameReader reader;
    bool authenticated = false;
    long long deadline = 0;
};

class Listener {
public:
    Listener(const Perch& perch, const ListenOptions& options) : perch_(perch), options_(options) {}
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    // A listener leaving through an error still withdraws its port.
    ~Listener() {
        if (!published_) return;
        try {
            withdraw_listener(perch_);
        } catch (const SystemError&) {
        }
    }

    int run();

private:
    enum class Next { go_on, finish };

    bool start();
    int finish(int status);
    void mark_record(bool listening);

    // Accepts waiting connections and serves what they have sent already.
    void accept_some(Next& next);
    // Closes the oldest connection that has not authenticated; false when
    // every connection has.
    bool evict_unauthenticated();
    // A free slot, or one an unauthenticated connection can give up.
    bool has_room() const {
        return connections_.size() < max_connections ||
               std::any_of(connections_.begin(), connections_.end(),
                           [](const Connection& c) { return !c.authenticated; });
    }
    // Reads what the peer sent and serves whole frames; false closes it.
    bool serve(Connection& connection, Next& next);
    bool serve_frame(Connection& connection, const std::string& payload, Next& next);

    // Prints one batch and flushes it; false when standard output failed.
    bool print(const std::string& batch);
    // Prints the queued messages and moves them to the received store.
    // Sets `printed` when the batch counts as delivered for `once`.
    bool drain(bool woken, bool& printed);

    const Perch& perch_;
    ListenOptions options_;
    Fd lock_;
    Fd socket_;
    Fd signals_;
    sigset_t blocked_{};
    std::string secret_;
    std::list<Connection> connections_;
    DeliveredIds delivered_;
    long long auth_timeout_ms_ = auth_timeout_ms();
    bool published_ = false;
    int once_status_ = 0;    // exit status after the batch that ends a --once run
    int finish_status_ = 0;  // exit status once a frame asked to finish
};

bool Listener::start() {
    lock_ = try_lock_listener(perch_);
    if (!lock_) {
        to_stderr("kiv: a listener for " + perch_.id() + " is already running\n");
        return false;
    }
    for (const std::string& id : received_ids(perch_)) delivered_.add(id);

    sigemptyset(&blocked_);
    sigaddset(&blocked_, SIGTERM);
    sigaddset(&blocked_, SIGINT);
    sigaddset(&blocked_, SIGHUP);
    if (::sigprocmask(SIG_BLOCK, &blocked_, nullptr) != 0) throw_errno("cannot block signals", errno);
    signals_.reset(::signalfd(-1, &blocked_, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signals_) throw_errno("cannot create signalfd", errno);

    socket_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket_) throw_errno("cannot create socket", errno);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(socket_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        throw_errno("cannot bind to 127.0.0.1", errno);
    }
    if (::listen(socket_.get(), SOMAXCONN) != 0) throw_errno("cannot listen", errno);
    socklen_t len = sizeof addr;
    if (::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw_errno("cannot read the listening port", errno);
    }

    secret_ = random_hex(32);
    ListenerInfo info;
    info.port = ntohs(addr.sin_port);
    info.secret = secret_;
    info.pid = ::getpid();
    publish_listener(perch_, info);
    published_ = true;
    mark_record(true);
    to_stderr("LISTENING:" + perch_.id() + " 127.0.0.1:" + std::to_string(info.port) + "\n");
    return true;
}

void Listener::mark_record(bool listening) {
    auto record = read_record(perch_);
    if (!record) record = fresh_record(perch_.id());
    if (listening) {
        record->pid = ::getpid();
        record->started = utc_now();
        if (auto session = session_from_environment()) record->session_id = *session;
        if (!record->is_worker()) record->state = "listener";
    } else {
        // Another process may have taken the perch over meanwhile.
        if (record->pid != ::getpid() || record->state != "listener") return;
        record->state = "ready";
    }
    write_record(perch_, *record);
}

int Listener::finish(int status) {
    // Withdraw the port first: a sender that still finds it either gets an
    // acknowledgement or a closed connection, and then uses the spool.
    try {
        withdraw_listener(perch_);
        published_ = false;
        mark_record(false);
    } catch (const SystemError& error) {
        to_stderr("kiv: " + error.message + "\n");
        status = status == 0 ? 1 : status;
    }
    connections_.clear();
    socket_.reset();
    return status;
}

bool Listener::print(const std::string& batch) {
    std::string text = batch;
    KIV_FAULT_IF("poll_crlf") {
        text.clear();
        for (char c : batch) {
            if (c == '\n') text.push_back('\r');
            text.push_back(c);
        }
    }
    if (to_stdout(text)) return true;
    to_stderr("kiv: cannot write to standard output; messages stay queued\n");
    finish_status_ = 1;
    return false;
}

bool Listener::drain(bool woken, bool& printed) {
    std::vector<Message> fresh;
    std::vector<Message> repeated;  // printed already, through the other way
    std::unordered_set<std::string> batch_ids;
    for (Message& message : queued(perch_)) {
        bool seen = delivered_.contains(message.id) || (!message.id.empty() && !batch_ids.insert(message.id).second);
        (seen ? repeated : fresh).push_back(std::move(message));
    }
    std::string batch;
    bool any_normal = false;
    for (const Message& message : fresh) {
        bool shown = true;
        KIV_FAULT_IF("poll_drop_deferred") { shown = !(woken && message.deferred); }
        if (shown) batch += render(message.from, message.body);
        any_normal = any_normal || !message.deferred;
    }
    printed = !fresh.empty();
    KIV_FAULT_IF("poll_deferred_echo") { printed = any_normal; }
    if (!batch.empty() && !print(batch)) return false;
    for (const Message& message : fresh) delivered_.add(message.id);
    try {
        if (!fresh.empty()) mark_received(perch_, fresh);
        discard_queued(perch_, repeated);
    } catch (const SystemError& error) {
        to_stderr("kiv: " + error.message + "\n");
    }
    return true;
}

bool Listener::evict_unauthenticated() {
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        if (!it->authenticated) {
            connections_.erase(it);
            return true;
        }
    }
    return false;
}

void Listener::accept_some(Next& next) {
    // Bounded, so that a flood of connections cannot keep the loop here.
    for (std::size_t round = 0; round < max_connections; ++round) {
        if (!has_room()) return;
        int fd = ::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // EAGAIN, or out of descriptors: try again on the next round
        }
        Connection connection;
        connection.fd.reset(fd);
        connection.deadline = now_ms() + auth_timeout_ms_;
        connections_.push_back(std::move(connection));
        // A sender writes its secret and request as soon as it is connected:
        // served now, they authenticate it before silent connections that
        // arrive later can push it out.
        bool keep = serve(connections_.back(), next);
        if (next == Next::finish) return;
        if (!keep) connections_.pop_back();
        if (connections_.size() > max_connections) evict_unauthenticated();
    }
}

bool Listener::serve(Connection& connection, Next& next) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::recv(connection.fd.get(), buf, sizeof buf, 0);
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        connection.reader.feed(std::string_view(buf, static_cast<std::size_t>(n)));
        std::string payload;
        for (;;) {
            auto status = connection.reader.next(payload);
            if (status == FrameReader::Status::need_more) break;
            if (status == FrameReader::Status::malformed) return false;
            if (!serve_frame(connection, payload, next)) return false;
            connection.deadline = now_ms() + idle_limit_ms;
            if (next == Next::finish) return true;
        }
        if (static_cast<std::size_t>(n) < sizeof buf) return true;
    }
}

bool Listener::serve_frame(Connection& connection, const std::string& payload, Next& next) {
    if (!connection.authenticated) {
        // Anyone who cannot show the secret gets no answer at all.
        if (payload.empty() || payload[0] != static_cast<char>(FrameKind::auth)) return false;
        if (!same_secret(std::string_view(payload).substr(1), secret_)) return false;
        connection.authenticated = true;
        return true;
    }

    bool delivered = false;
    switch (static_cast<FrameKind>(payload[0])) {
        case FrameKind::message: {
            auto message = parse_message_payload(payload);
            if (!message) return false;
            // Printed already (its sender gave up waiting and spooled it):
            // acknowledged, not shown again.
            if (delivered_.contains(message->id)) break;
            if (!print(render(message->from, message->body))) {
                next = Next::finish;
                return false;  // unacknowledged: the sender falls back to the spool
            }
            delivered_.add(message->id);
            try {
                store_received(perch_, Message{message->id, message->from, message->body, false, {}});
            } catch (const SystemError& error) {
                to_stderr("kiv: " + error.message + "\n");
            }
            delivered = true;
            break;
        }
        case FrameKind::wake:
            if (!drain(true, delivered)) {
                next = Next::finish;
                return false;
            }
            break;
        case FrameKind::stop:
            withdraw_listener(perch_);
            finish_status_ = 0;
            next = Next::finish;
            break;
        default:
            return false;
    }

    std::string ack = encode_frame(kind_payload(FrameKind::ack));
    // Five bytes into an empty socket buffer; a peer that cannot take them
    // has gone.
    (void)::send(connection.fd.get(), ack.data(), ack.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (delivered && options_.once) {
        finish_status_ = once_status_;
        next = Next::finish;
    }
    return true;
}

int Listener::run() {
    if (!start()) return 1;
    KIV_FAULT_IF("poll_exit_failure") { once_status_ = 1; }

    KIV_FAULT_IF("poll_exit_early") {
        // Stay about a second, serve nothing, print nothing, then leave.
        pollfd p{signals_.get(), POLLIN, 0};
        long long until = now_ms() + 1000;
        while (now_ms() < until && ::poll(&p, 1, static_cast<int>(until - now_ms())) <= 0) {
        }
        return finish(0);
    }

    bool printed = false;
    if (!drain(false, printed)) return finish(finish_status_);
    if (printed && options_.once) return finish(once_status_);

    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({signals_.get(), POLLIN, 0});
        fds.push_back({socket_.get(), static_cast<short>(has_room() ? POLLIN : 0), 0});
        long long nearest = -1;
        for (const Connection& connection : connections_) {
            fds.push_back({connection.fd.get(), POLLIN, 0});
            if (nearest < 0 || connection.deadline < nearest) nearest = connection.deadline;
        }
        int timeout = nearest < 0 ? -1 : static_cast<int>(std::max(0LL, nearest - now_ms()));
        int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw_errno("poll failed", errno);
        }
        if (fds[0].revents != 0) {
            signalfd_siginfo info;
            while (::read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            }
            return finish(0);
        }

        Next next = Next::go_on;
        long long now = now_ms();
        std::size_t index = 2;
        for (auto it = connections_.begin(); it != connections_.end(); ++index) {
            short revents = fds[index].revents;
            bool keep = true;
            if (revents != 0) {
                keep = serve(*it, next);
            } else if (it->deadline <= now) {
                keep = false;
            }
            if (next == Next::finish) return finish(finish_status_);
            it = keep ? std::next(it) : connections_.erase(it);
        }
        if (fds[1].revents != 0) {
            accept_some(next);
            if (next == Next::finish) return finish(finish_status_);
        }
    }
}

}  // namespace

int run_listener(const Perch& perch, const ListenOptions& options) {
    Listener listener(perch, options);
    return listener.run();
}

}  // namespace kiv
