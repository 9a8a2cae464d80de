#include "kiv/messaging.h"

#include "kiv/client.h"
#include "kiv/faults.h"
#include "kiv/ids.h"
#include "kiv/listener_file.h"
#include "kiv/output.h"
#include "kiv/spool.h"
#include "kiv/wire.h"

namespace kiv {
namespace {

// Talks to the published listener; says so on stderr when whoever answers
// on its port cannot prove that it knows the secret (it got nothing).
TalkOutcome talk(const Perch& target, const ListenerInfo& listener, std::string_view payload) {
    TalkOutcome outcome = talk_to_listener(listener, payload);
    if (outcome == TalkOutcome::impostor) {
        to_stderr("kiv: whoever answers on port " + std::to_string(listener.port) + " for " + target.id() +
                  " cannot prove that it is its listener; it was sent nothing, and the message waits in the spool\n");
    }
    return outcome;
}

}  // namespace

Route deliver_message(const Perch& target, std::string_view from, std::string_view body) {
    // The id travels with both copies: should the listener still print the
    // handed-over one after this sender gave up on it and spooled the other,
    // it prints only whichever comes first.
    Message message{new_message_id(), std::string(from), std::string(body), false, {}};
    KIV_FAULT_IF("deliver_spool_only") {
        enqueue(target, message);
        return Route::spooled;
    }
    auto listener = live_listener(target);
    TalkOutcome outcome = TalkOutcome::not_listening;
    if (listener) {
        std::string payload = message_payload(message.id, from, body);
        if (payload.size() <= max_frame_payload) outcome = talk(target, *listener, payload);
        if (outcome == TalkOutcome::acked) return Route::handed_over;
    }
    KIV_FAULT_IF("deliver_lose") {
        if (!listener) return Route::dropped;
    }
    enqueue(target, message);
    // A listener that published its port after the look above has drained
    // the spool before this message was complete: wake it. Whoever failed
    // to prove itself is not asked again.
    if (outcome != TalkOutcome::impostor) wake_listener(target);
    return Route::spooled;
}

void send_message(const Perch& target, std::string_view from, std::string_view body, bool deferred) {
    enqueue(target, Message{new_message_id(), std::string(from), std::string(body), deferred, {}});
    bool wake = !deferred;
    KIV_FAULT_IF("poll_never_wakes") { wake = false; }
    KIV_FAULT_IF("poll_deferred_wakes") { wake = true; }
    KIV_FAULT_IF("poll_deferred_echo") { wake = true; }
    if (wake) wake_listener(target);
}

void wake_listener(const Perch& target) {
    if (auto listener = live_listener(target)) {
        // A listener busy printing cannot answer, and no request goes out
        // before it has: the mark in the perch asks it to drain the spool
        // as soon as it can. The message is already safe there.
        leave_wake_mark(target);
        (void)talk(target, *listener, kind_payload(FrameKind::wake));
    }
}

}  // namespace kiv
