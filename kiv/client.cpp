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

Step read_ack(int fd, long long deadline) {
    FrameReader reader;
    std::string payload;
    char buf[64];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            reader.feed(std::string_view(buf, static_cast<std::size_t>(n)));
            auto status = reader.next(payload);
            if (status == FrameReader::Status::frame) {
                return payload == kind_payload(FrameKind::ack) ? Step::done : Step::closed;
            }
            if (status == FrameReader::Status::malformed) return Step::closed;
            continue;
        }
        if (n == 0) return Step::closed;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Step::closed;
        if (!wait_for(fd, POLLIN, deadline)) return Step::timed_out;
    }
}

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

    std::string bytes = encode_frame(auth_payload(listener.secret)) + encode_frame(request_payload);
    Step sent = send_all(fd.get(), bytes, deadline);
    if (sent == Step::closed) return TalkOutcome::not_listening;
    if (sent == Step::timed_out) return TalkOutcome::no_answer;
    Step answer = read_ack(fd.get(), deadline);
    if (answer == Step::done) return TalkOutcome::acked;
    return answer == Step::closed ? TalkOutcome::not_listening : TalkOutcome::no_answer;
}

}  // namespace kiv
