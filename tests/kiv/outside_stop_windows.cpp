#include "tests/kiv/outside_stop.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <stdexcept>

#include "kiv/sha256.h"
#include "tests/kiv/raw_peer.h"

namespace nk::test {

std::vector<OutsideStop> outside_stops() {
    auto stop_event = [](Listener&, const TempHome& home, const std::string& id) {
        // The name a listener gives its stop event: from its secret, which
        // only the owner of the tool home can read.
        const std::string secret = published(home, id).secret;
        const std::string name =
            "Local\\kiv-listener-stop-" + kiv::to_hex(kiv::hmac_sha256(secret, "kiv listener stop event"));
        HANDLE event = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str());
        if (event == nullptr) throw std::runtime_error("no stop event " + name);
        ::SetEvent(event);
        ::CloseHandle(event);
    };
    return {{"the stop event", stop_event}};
}

bool ends_within(pid_t pid, std::chrono::milliseconds guard) {
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return true;  // gone already
    bool ended = ::WaitForSingleObject(process, static_cast<DWORD>(guard.count())) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return ended;
}

}  // namespace nk::test
