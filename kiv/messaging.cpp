#include "kiv/messaging.h"

#include "kiv/client.h"
#include "kiv/faults.h"
#include "kiv/ids.h"
#include "kiv/listener_file.h"
#include "kiv/spool.h"
#include "kiv/wire.h"

namespace kiv {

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
    if (listener) {
        std::string payload = message_payload(message.id, from, body);
        if (payload.size() <= max_frame_payload &&
            talk_to_listener(*listener, payload) == TalkOutcome::acked) {
            return Route::handed_over;
        }
    }
    KIV_FAULT_IF("deliver_lose") {
        if (!listener) return Route::dropped;
    }
    enqueue(target, message);
    // A listener that published its port after the look above has drained
    // the spool before this message was complete: wake it.
    wake_listener(target);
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
        // A listener that does not answer drains the spool when it next
        // wakes or starts; the message is already safe there.
        (void)talk_to_listener(*listener, kind_payload(FrameKind::wake));
    }
}

}  // namespace kiv
