#include "kiv/client.h"

#include <string>

#include "kiv/handshake.h"
#include "kiv/net.h"
#include "kiv/timeouts.h"
#include "kiv/wire.h"

namespace kiv {
namespace {

enum class Step { done, closed, timed_out };

Step send_all(const Socket& socket, std::string_view bytes, long long deadline) {
    while (!bytes.empty()) {
        long long n = send_now(socket, bytes);
        if (n >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n != io_would_block) return Step::closed;
        if (!wait_socket(socket, true, deadline)) return Step::timed_out;
    }
    return Step::done;
}

// Reads the next frame the listener sends into `payload`.
Step read_frame(const Socket& socket, FrameReader& reader, std::string& payload, long long deadline) {
    char buf[256];
    for (;;) {
        auto status = reader.next(payload, max_handshake_payload);
        if (status == FrameReader::Status::frame) return Step::done;
        if (status == FrameReader::Status::malformed) return Step::closed;
        long long n = receive_now(socket, buf, sizeof buf);
        if (n > 0) {
            reader.feed(std::string_view(buf, static_cast<std::size_t>(n)));
            continue;
        }
        if (n != io_would_block) return Step::closed;
        if (!wait_socket(socket, false, deadline)) return Step::timed_out;
    }
}

TalkOutcome outcome_of(Step step) { return step == Step::closed ? TalkOutcome::not_listening : TalkOutcome::no_answer; }

}  // namespace

TalkOutcome talk_to_listener(const ListenerInfo& listener, std::string_view request_payload) {
    // A listener answers within microseconds unless its output is blocked;
    // after this long the sender falls back to the spool.
    long long deadline = now_ms() + ack_timeout_ms();
    Socket socket;
    switch (connect_loopback(listener.port, deadline, socket)) {
        case Connected::yes:
            break;
        case Connected::refused:
            return TalkOutcome::not_listening;
        case Connected::timed_out:
            return TalkOutcome::no_answer;
    }

    // Only a nonce goes out before the peer has proved that it knows the
    // secret: a stranger on a stale port learns neither the secret nor the
    // message.
    const std::string nonce = new_nonce();
    FrameReader reader;
    std::string payload;
    Step step = send_all(socket, encode_frame(hello_payload(nonce)), deadline);
    if (step == Step::done) step = read_frame(socket, reader, payload, deadline);
    if (step != Step::done) return outcome_of(step);
    auto listener_nonce = check_listener_proof(listener.secret, nonce, payload);
    if (!listener_nonce) return TalkOutcome::impostor;

    std::string bytes = encode_frame(sender_proof_payload(listener.secret, nonce, *listener_nonce));
    bytes += encode_frame(request_payload);
    step = send_all(socket, bytes, deadline);
    if (step == Step::done) step = read_frame(socket, reader, payload, deadline);
    if (step != Step::done) return outcome_of(step);
    return payload == kind_payload(FrameKind::ack) ? TalkOutcome::acked : TalkOutcome::not_listening;
}

}  // namespace kiv
