#include "kiv/listener_control.h"

#include "kiv/client.h"
#include "kiv/listener_file.h"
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
    return StopOutcome::unreachable;
}

}  // namespace kiv
