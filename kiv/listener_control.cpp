#include "kiv/listener_control.h"

#include "kiv/client.h"
#include "kiv/listener_file.h"
#include "kiv/listener_io.h"
#include "kiv/timeouts.h"
#include "kiv/wire.h"

namespace kiv {

StopOutcome stop_listener(const Perch& perch) {
    auto listener = live_listener(perch);
    if (!listener) return StopOutcome::none;
    switch (talk_to_listener(*listener, kind_payload(FrameKind::stop))) {
        case TalkOutcome::acked:
            return StopOutcome::stopped;
        case TalkOutcome::not_listening:
            return StopOutcome::none;
        case TalkOutcome::no_answer:
        case TalkOutcome::impostor:
            break;
    }
    // A listener that cannot answer (it waits for a reader of what it
    // prints) is asked from outside where the system has a way to.
    if (stop_from_outside(listener->secret, listener->pid, ack_timeout_ms()) && !listener_running(perch)) {
        return StopOutcome::stopped;
    }
    return StopOutcome::unreachable;
}

}  // namespace kiv
