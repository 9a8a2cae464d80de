#include "kiv/listener.h"

#include <algorithm>
#include <deque>
#include <list>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "kiv/faults.h"
#include "kiv/fs.h"
#include "kiv/handshake.h"
#include "kiv/identity.h"
#include "kiv/limits.h"
#include "kiv/listener_file.h"
#include "kiv/listener_io.h"
#include "kiv/net.h"
#include "kiv/output.h"
#include "kiv/perch_record.h"
#include "kiv/spool.h"
#include "kiv/system.h"
#include "kiv/timeouts.h"
#include "kiv/wire.h"

namespace kiv {
namespace {

constexpr std::size_t max_connections = max_served_connections;
// An authenticated connection that completes no frame for this long is
// closed. One that has not shown the secret gets auth_timeout_ms().
constexpr long long idle_limit_ms = 10'000;
// The message ids remembered beyond those in the received store.
constexpr std::size_t remembered_ids = 100'000;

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
    enum class Stage {
        hello,          // waits for the sender's nonce
        proof,          // has proved itself; waits for the sender's proof
        authenticated,  // the sender proved itself: requests are served
    };
    Socket socket;
    FrameReader reader;
    Stage stage = Stage::hello;
    std::string sender_nonce;
    std::string listener_nonce;
    long long deadline = 0;

    bool authenticated() const { return stage == Stage::authenticated; }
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
    // Closes the oldest connection that has not authenticated, one that has
    // not said hello before one that has; false when every connection has.
    bool evict_unauthenticated();
    // A free slot, or one an unauthenticated connection can give up.
    bool has_room() const {
        return connections_.size() < max_connections ||
               std::any_of(connections_.begin(), connections_.end(),
                           [](const Connection& c) { return !c.authenticated(); });
    }
    // Reads what the peer sent and serves whole frames; false closes it.
    bool serve(Connection& connection, Next& next);
    // One step of the handshake; false closes the connection unanswered.
    bool serve_handshake(Connection& connection, const std::string& payload);
    bool serve_frame(Connection& connection, const std::string& payload, Next& next);

    // Prints one batch and flushes it; false when standard output failed.
    bool print(const std::string& batch);
    // Prints the queued messages and moves them to the received store.
    // Sets `printed` when the batch counts as delivered for `once`.
    bool drain(bool woken, bool& printed);

    const Perch& perch_;
    ListenOptions options_;
    Fd lock_;
    Socket socket_;
    std::optional<ListenerIo> io_;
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

    secret_ = random_hex(32);
    io_.emplace(secret_);
    ListenerInfo info;
    socket_ = listen_on_loopback(info.port);
    io_->watch_listening(socket_);
    info.secret = secret_;
    info.pid = process_id();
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
        record->pid = process_id();
        record->started = utc_now();
        if (auto session = session_from_environment()) record->session_id = *session;
        if (!record->is_worker()) record->state = "listener";
    } else {
        // Another process may have taken the perch over meanwhile.
        if (record->pid != process_id() || record->state != "listener") return;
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
    KIV_FAULT_IF("poll_to_stderr") {
        to_stderr(batch);
        return true;
    }
    std::string_view text = batch;
    std::string faulty;
    KIV_FAULT_IF("poll_crlf") {
        for (char c : batch) {
            if (c == '\n') faulty.push_back('\r');
            faulty.push_back(c);
        }
        text = faulty;
    }
    switch (io_->print(text)) {
        case ListenerIo::Printed::whole:
            return true;
        case ListenerIo::Printed::stopped:
            // Ended from outside: what is not printed whole stays queued.
            finish_status_ = 0;
            return false;
        case ListenerIo::Printed::failed:
            break;
    }
    to_stderr("kiv: cannot write to standard output; messages stay queued\n");
    finish_status_ = 1;
    return false;
}

bool Listener::drain(bool woken, bool& printed) {
    // Taken first: a mark left while this drain runs asks for the next.
    (void)take_wake_mark(perch_);
    // One message at a time: read, printed, moved to the received store,
    // so that no number or size of queued messages can exhaust memory and
    // what was printed is marked at once.
    printed = false;
    bool any_normal = false;
    for (const std::string& name : queued_names(perch_)) {
        auto message = read_queued(perch_, name);
        if (!message) continue;
        try {
            if (delivered_.contains(message->id)) {
                // Printed already, through the other way.
                discard_queued(perch_, {*message});
                continue;
            }
        } catch (const SystemError& error) {
            to_stderr("kiv: " + error.message + "\n");
            continue;
        }
        bool shown = true;
        KIV_FAULT_IF("poll_drop_deferred") { shown = !(woken && message->deferred); }
        if (shown && !print(render(message->from, message->body))) return false;
        printed = true;
        any_normal = any_normal || !message->deferred;
        delivered_.add(message->id);
        message->body.clear();
        message->body.shrink_to_fit();
        try {
            mark_received(perch_, {*message});
        } catch (const SystemError& error) {
            to_stderr("kiv: " + error.message + "\n");
        }
    }
    KIV_FAULT_IF("poll_deferred_echo") { printed = any_normal; }
    return true;
}

bool Listener::evict_unauthenticated() {
    // One that has said nothing goes first: a sender that said hello waits
    // only for the proof it is about to send, and silent connections
    // arriving meanwhile must not push it out.
    for (auto stage : {Connection::Stage::hello, Connection::Stage::proof}) {
        for (auto it = connections_.begin(); it != connections_.end(); ++it) {
            if (it->stage == stage) {
                connections_.erase(it);
                return true;
            }
        }
    }
    return false;
}

void Listener::accept_some(Next& next) {
    // Bounded, so that a flood of connections cannot keep the loop here.
    for (std::size_t round = 0; round < max_connections; ++round) {
        if (!has_room()) return;
        Connection connection;
        switch (accept_connection(socket_, connection.socket)) {
            case Accepted::connection:
                break;
            case Accepted::try_again:
                continue;
            case Accepted::none:
                return;  // try again on the next round
        }
        io_->watch_connection(connection.socket);
        connection.deadline = now_ms() + auth_timeout_ms_;
        connections_.push_back(std::move(connection));
        // A sender says hello as soon as it is connected: served now, it
        // gets its proof before silent connections that arrive later can
        // push it out, and from then on they go before it.
        bool keep = serve(connections_.back(), next);
        if (next == Next::finish) return;
        if (!keep) connections_.pop_back();
        if (connections_.size() > max_connections) evict_unauthenticated();
    }
}

bool Listener::serve(Connection& connection, Next& next) {
    char buf[65536];
    for (;;) {
        // Before the sender has proved itself, no more is read than one
        // handshake frame needs: a peer without the secret holds a few KiB
        // of the listener's memory at most.
        std::size_t room = sizeof buf;
        if (!connection.authenticated()) {
            std::size_t most = 4 + max_handshake_payload;
            if (connection.reader.buffered() >= most) return false;
            room = std::min(room, most - connection.reader.buffered());
        }
        long long n = receive_now(connection.socket, buf, room);
        if (n == 0) return false;
        if (n < 0) return n == io_would_block;
        connection.reader.feed(std::string_view(buf, static_cast<std::size_t>(n)));
        std::string payload;
        for (;;) {
            std::size_t limit = connection.authenticated() ? max_frame_payload : max_handshake_payload;
            auto status = connection.reader.next(payload, limit);
            if (status == FrameReader::Status::need_more) break;
            if (status == FrameReader::Status::malformed) return false;
            if (!serve_frame(connection, payload, next)) return false;
            // The time to authenticate is not extended by a step of it.
            if (connection.authenticated()) connection.deadline = now_ms() + idle_limit_ms;
            if (next == Next::finish) return true;
        }
        if (static_cast<std::size_t>(n) < room) return true;
    }
}

bool Listener::serve_handshake(Connection& connection, const std::string& payload) {
    if (connection.stage == Connection::Stage::hello) {
        auto nonce = parse_hello(payload);
        if (!nonce) return false;
        connection.sender_nonce = std::move(*nonce);
        connection.listener_nonce = new_nonce();
        std::string proof = encode_frame(listener_proof_payload(secret_, connection.sender_nonce, connection.listener_nonce));
        // A hundred bytes into an empty socket buffer; a peer that cannot
        // take them has gone.
        if (!send_whole_now(connection.socket, proof)) return false;
        connection.stage = Connection::Stage::proof;
        return true;
    }
    // Anyone who cannot prove the secret gets no answer to a request.
    if (!check_sender_proof(secret_, connection.sender_nonce, connection.listener_nonce, payload)) return false;
    connection.stage = Connection::Stage::authenticated;
    return true;
}

bool Listener::serve_frame(Connection& connection, const std::string& payload, Next& next) {
    if (!connection.authenticated()) return serve_handshake(connection, payload);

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
    (void)send_whole_now(connection.socket, ack);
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
        (void)io_->stopped_within(1000);
        return finish(0);
    }

    bool printed = false;
    if (!drain(false, printed)) return finish(finish_status_);
    if (printed && options_.once) return finish(once_status_);

    std::vector<const Socket*> watched;
    for (;;) {
        // A sender that could not reach this listener while it was busy
        // left a mark instead of its wake.
        if (take_wake_mark(perch_)) {
            if (!drain(true, printed)) return finish(finish_status_);
            if (printed && options_.once) return finish(once_status_);
        }
        watched.clear();
        long long nearest = -1;
        for (const Connection& connection : connections_) {
            watched.push_back(&connection.socket);
            if (nearest < 0 || connection.deadline < nearest) nearest = connection.deadline;
        }
        long long timeout = nearest < 0 ? -1 : std::max(0LL, nearest - now_ms());
        ListenerIo::Ready ready = io_->wait(socket_, has_room(), watched, timeout);
        if (ready.stop) return finish(0);

        Next next = Next::go_on;
        long long now = now_ms();
        std::size_t index = 0;
        for (auto it = connections_.begin(); it != connections_.end(); ++index) {
            bool keep = true;
            if (ready.connections[index]) {
                keep = serve(*it, next);
            } else if (it->deadline <= now) {
                keep = false;
            }
            if (next == Next::finish) return finish(finish_status_);
            it = keep ? std::next(it) : connections_.erase(it);
        }
        if (ready.listening) {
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
