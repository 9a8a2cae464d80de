// A listener's waiting on Windows. Its sockets report to one event object
// (WSAEventSelect) and are asked which of them has something
// (WSAEnumNetworkEvents); the listener waits on that event and on its stop
// event together. The stop event is set by Ctrl+C, Ctrl+Break and closing
// the console (a console control handler), or from outside by whoever can
// open it: it is named after the listener's secret, which only the owner of
// the tool home can read, and its security descriptor lets only the user
// who runs the listener open it. Standard output is written on a thread of
// its own, so that a stop ends a listener whose reader has stopped reading.
#include "kiv/listener_io.h"

#include "kiv/win32.h"  // before the other headers of the system

#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "kiv/fs.h"
#include "kiv/sha256.h"

namespace kiv {
namespace {

std::wstring stop_event_name(const std::string& secret) {
    return L"Local\\kiv-listener-stop-" + win32::widen(to_hex(hmac_sha256(secret, "kiv listener stop event")));
}

HANDLE create_stop_event(const std::string& secret) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(win32::owner_only_descriptor().c_str(), SDDL_REVISION_1,
                                                                &attributes.lpSecurityDescriptor, nullptr)) {
        throw_error("cannot describe the stop event", last_error());
    }
    HANDLE event = ::CreateEventW(&attributes, TRUE, FALSE, stop_event_name(secret).c_str());
    DWORD code = ::GetLastError();
    ::LocalFree(attributes.lpSecurityDescriptor);
    if (event == nullptr) throw_error("cannot create the stop event", static_cast<int>(code));
    if (code == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(event);
        throw SystemError{"cannot create the stop event: another made one of that name first"};
    }
    return event;
}

// What the console control handler sets, and what it waits for before a
// closing console ends the process: the listener's clean finish.
std::atomic<HANDLE> console_stop{nullptr};
HANDLE console_finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);

BOOL WINAPI on_console_event(DWORD type) {
    HANDLE stop = console_stop.load();
    if (stop == nullptr) return FALSE;
    ::SetEvent(stop);
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
        // The system ends the process when this returns (or after 5 s).
        ::WaitForSingleObject(console_finished, 4000);
    }
    return TRUE;
}

}  // namespace

struct ListenerIo::State {
    // Standard output, written by a thread of its own. The thread is never
    // joined: a listener stopped while it is blocked writing ends the
    // process with it still blocked.
    struct Writer {
        HANDLE output = nullptr;
        HANDLE work = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
        HANDLE done = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
        std::string text;
        bool ok = false;
    };

    Fd stop;     // the stop event
    Fd network;  // the event every socket reports to
    std::shared_ptr<Writer> writer;
    HANDLE writer_thread = nullptr;

    static DWORD WINAPI write_forever(void* parameter);

    // Asks the sockets what happened since they were last asked.
    bool collect(const Socket& listening, bool accepting, const std::vector<const Socket*>& connections,
                 Ready& ready) const;
};

DWORD WINAPI ListenerIo::State::write_forever(void* parameter) {
    std::shared_ptr<Writer> writer(*static_cast<std::shared_ptr<Writer>*>(parameter));
    delete static_cast<std::shared_ptr<Writer>*>(parameter);
    for (;;) {
        ::WaitForSingleObject(writer->work, INFINITE);
        std::string_view rest = writer->text;
        bool ok = writer->output != nullptr && writer->output != INVALID_HANDLE_VALUE;
        DWORD mode = 0;
        if (ok && ::GetConsoleMode(writer->output, &mode)) {
            std::wstring wide = win32::widen(rest);
            std::wstring_view left = wide;
            while (ok && !left.empty()) {
                DWORD written = 0;
                ok = ::WriteConsoleW(writer->output, left.data(), static_cast<DWORD>(left.size()), &written, nullptr);
                left.remove_prefix(written);
            }
        } else {
            while (ok && !rest.empty()) {
                DWORD written = 0;
                ok = ::WriteFile(writer->output, rest.data(), static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 30)),
                                 &written, nullptr);
                rest.remove_prefix(written);
            }
        }
        writer->ok = ok;
        ::SetEvent(writer->done);
    }
}

bool ListenerIo::State::collect(const Socket& listening, bool accepting,
                                const std::vector<const Socket*>& connections, Ready& ready) const {
    ::ResetEvent(win32::handle_of(network.get()));
    bool any = false;
    WSANETWORKEVENTS events{};
    if (accepting && ::WSAEnumNetworkEvents(static_cast<SOCKET>(listening.get()), nullptr, &events) == 0) {
        ready.listening = events.lNetworkEvents != 0;
        any = any || ready.listening;
    }
    for (std::size_t i = 0; i < connections.size(); ++i) {
        events = WSANETWORKEVENTS{};
        // A socket the system cannot ask is served: reading it tells.
        bool has = ::WSAEnumNetworkEvents(static_cast<SOCKET>(connections[i]->get()), nullptr, &events) != 0 ||
                   events.lNetworkEvents != 0;
        ready.connections[i] = has;
        any = any || has;
    }
    return any;
}

ListenerIo::ListenerIo(const std::string& secret) : state_(std::make_unique<State>()) {
    state_->stop.reset(win32::native_of(create_stop_event(secret)));
    HANDLE network = ::WSACreateEvent();
    if (network == WSA_INVALID_EVENT) throw_error("cannot create an event for the sockets", ::WSAGetLastError());
    state_->network.reset(win32::native_of(network));
    // The handler keeps a handle of its own: it may run on another thread
    // while this one goes.
    HANDLE for_handler = nullptr;
    if (::DuplicateHandle(::GetCurrentProcess(), win32::handle_of(state_->stop.get()), ::GetCurrentProcess(),
                          &for_handler, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        console_stop.store(for_handler);
        ::SetConsoleCtrlHandler(on_console_event, TRUE);
    }
}

ListenerIo::~ListenerIo() {
    if (console_stop.exchange(nullptr) != nullptr) {
        ::SetEvent(console_finished);
        ::SetConsoleCtrlHandler(on_console_event, FALSE);
    }
}

void ListenerIo::watch_listening(const Socket& listening) {
    if (::WSAEventSelect(static_cast<SOCKET>(listening.get()), win32::handle_of(state_->network.get()), FD_ACCEPT) != 0) {
        throw_error("cannot watch the listening socket", ::WSAGetLastError());
    }
}

void ListenerIo::watch_connection(const Socket& connection) {
    // Replaces what the connection took over from the listening socket.
    if (::WSAEventSelect(static_cast<SOCKET>(connection.get()), win32::handle_of(state_->network.get()),
                         FD_READ | FD_CLOSE) != 0) {
        throw_error("cannot watch a connection", ::WSAGetLastError());
    }
}

ListenerIo::Ready ListenerIo::wait(const Socket& listening, bool accepting,
                                   const std::vector<const Socket*>& connections, long long timeout_ms) {
    Ready ready;
    ready.connections.assign(connections.size(), false);
    HANDLE stop = win32::handle_of(state_->stop.get());
    if (::WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) {
        ready.stop = true;
        return ready;
    }
    // What happened before the last reset is recorded per socket: asked
    // before waiting, it is not lost.
    if (state_->collect(listening, accepting, connections, ready)) return ready;
    HANDLE waits[2] = {stop, win32::handle_of(state_->network.get())};
    DWORD ms = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(std::min<long long>(timeout_ms, 0x7fffffff));
    DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, ms);
    if (woke == WAIT_OBJECT_0) {
        ready.stop = true;
    } else if (woke == WAIT_OBJECT_0 + 1) {
        state_->collect(listening, accepting, connections, ready);
    } else if (woke != WAIT_TIMEOUT) {
        throw_error("cannot wait for connections", last_error());
    }
    return ready;
}

ListenerIo::Printed ListenerIo::print(std::string_view text) {
    if (!state_->writer) {
        auto writer = std::make_shared<State::Writer>();
        writer->output = ::GetStdHandle(STD_OUTPUT_HANDLE);
        auto* parameter = new std::shared_ptr<State::Writer>(writer);
        HANDLE thread = ::CreateThread(nullptr, 0, State::write_forever, parameter, 0, nullptr);
        if (thread == nullptr) {
            delete parameter;
            return Printed::failed;
        }
        state_->writer = std::move(writer);
        state_->writer_thread = thread;
    }
    State::Writer& writer = *state_->writer;
    writer.text.assign(text);
    ::SetEvent(writer.work);
    // A write that has ended counts, even when a stop came at the same time.
    HANDLE waits[2] = {writer.done, win32::handle_of(state_->stop.get())};
    DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (woke == WAIT_OBJECT_0 + 1) {
        // Ended from outside: the write is called off, and a message it did
        // not print whole stays queued.
        ::CancelSynchronousIo(state_->writer_thread);
        if (::WaitForSingleObject(writer.done, 1000) != WAIT_OBJECT_0 || !writer.ok) return Printed::stopped;
    } else if (woke != WAIT_OBJECT_0) {
        return Printed::failed;
    }
    return writer.ok ? Printed::whole : Printed::failed;
}

bool ListenerIo::stopped_within(long long ms) {
    return ::WaitForSingleObject(win32::handle_of(state_->stop.get()), static_cast<DWORD>(std::max(0LL, ms))) ==
           WAIT_OBJECT_0;
}

bool stop_from_outside(const std::string& secret, long long pid, long long wait_ms) {
    HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, stop_event_name(secret).c_str());
    if (event == nullptr) return false;
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    bool set = ::SetEvent(event) != 0;
    ::CloseHandle(event);
    if (process != nullptr) {
        if (set) ::WaitForSingleObject(process, static_cast<DWORD>(std::max(0LL, wait_ms)));
        ::CloseHandle(process);
    }
    return set;
}

}  // namespace kiv
