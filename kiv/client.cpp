#include "kiv/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "kiv/fs.h"
#include "kiv/handshake.h"
#include "kiv/timeouts.h"
#include "kiv/wire.h"

namespace kiv {
namespace {

long long now_ms() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// Waits for `events` on fd until the deadline; false on timeout or error.
bool wait_for(int fd, short events, long long deadline) {
    for (;;) {
        long long left = deadline - now_ms();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

enum class Step { done, closed, timed_out };

Step send_all(int fd, std::string_view bytes, long long deadline) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Step::closed;
        if (!wait_for(fd, POLLOUT, deadline)) return Step::timed_out;
    }
    return Step::done;
}

// Reads the next frame the listener sends into `payload`.
Step read_frame(int fd, FrameReader& reader, std::string& payload, long long deadline) {
    char buf[256];
    for (;;) {
        auto status = reader.next(payload, max_handshake_payload);
        if (status == FrameReader::Status::frame) return Step::done;
        if (status == FrameReader::Status::malformed) return Step::closed;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            reader.feed(std::string_view(buf, static_cast<std::size_t>(n)));
            continue;
        }
        if (n == 0) return Step::closed;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Step::closed;
        if (!wait_for(fd, POLLIN, deadline)) return Step::timed_out;
    }
}

TalkOutcome outcome_of(Step step) { return step == Step::closed ? TalkOutcome::not_listening : TalkOutcome::no_answer; }

}  // namespace

TalkOutcome talk_to_listener(const ListenerInfo& listener, std::string_view request_payload) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return TalkOutcome::not_listening;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(listener.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    // A listener answers within microseconds unless its output is blocked;
    // after this long the sender falls back to the spool.
    long long deadline = now_ms() + ack_timeout_ms();
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) return TalkOutcome::not_listening;
        if (!wait_for(fd.get(), POLLOUT, deadline)) return TalkOutcome::no_answer;
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            return TalkOutcome::not_listening;
        }
    }

    // Only a nonce goes out before the peer has proved that it knows the
    // secret: a stranger on a stale port learns neither the secret nor the
    // message.
    const std::string nonce = new_nonce();
    FrameReader reader;
    std::string payload;
    Step step = send_all(fd.get(), encode_frame(hello_payload(nonce)), deadline);
    if (step == Step::done) step = read_frame(fd.get(), reader, payload, deadline);
    if (step != Step::done) return outcome_of(step);
    auto listener_nonce = check_listener_proof(listener.secret, nonce, payload);
    if (!listener_nonce) return TalkOutcome::impostor;

    std::string bytes = encode_frame(sender_proof_payload(listener.secret, nonce, *listener_nonce));
    bytes += encode_frame(request_payload);
    step = send_all(fd.get(), bytes, deadline);
    if (step == Step::done) step = read_frame(fd.get(), reader, payload, deadline);
    if (step != Step::done) return outcome_of(step);
    return payload == kind_payload(FrameKind::ack) ? TalkOutcome::acked : TalkOutcome::not_listening;
}

}  // namespace kiv
