// How fast a kiv listener becomes ready, and how long one delivery to it
// takes, started the way the suite starts them.
//
// Each round, in a fresh home: `kiv poll bench --setup --once` is started as
// a poll child; ready is the moment its "LISTENING:" line arrives on
// standard error (it is written once the port is published). Then
// `kiv deliver bench sender` runs with a body on its standard input; the round
// trip ends when the listener has printed that body, and the deliver
// command's own end (it waits for the listener's acknowledgement) is timed
// as well. The listener then exits by itself, as --once asks.
//
// Usage: bench_listener [--iterations N]   (default 40, after 3 warm-up rounds)
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/sample_stats.h"
#include "fixtures/home.h"
#include "fixtures/invocation.h"
#include "fixtures/poll_child.h"
#include "fixtures/process/process.h"
#include "runner/case/failure.h"

namespace {

using nk::bench::Clock;
using nk::bench::ms_between;

// No single step of a round may take longer than this.
constexpr auto step_bound = std::chrono::seconds(5);

// Reads `fd` into `text` until `token` is in it. Throws at the end of the
// stream or when `deadline` passes first.
void read_until(int fd, std::string& text, std::string_view token, Clock::time_point deadline,
                const char* what) {
    char buffer[4096];
    while (text.find(token) == std::string::npos) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) throw std::runtime_error(std::string(what) + ": timed out; got '" + text + "'");
        pollfd entry{fd, POLLIN, 0};
        int n = ::poll(&entry, 1, static_cast<int>(left));
        if (n < 0 && errno != EINTR) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        if (n <= 0) continue;
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) throw std::runtime_error(std::string(what) + ": stream ended; got '" + text + "'");
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

struct Round {
    double ready_ms = 0;
    double body_ms = 0;
    double deliver_exit_ms = 0;
};

Round one_round(int index) {
    nk::Home home = nk::setup_home();
    const std::string body = "bench message " + std::to_string(index) + "\n";
    Round round;

    auto start = Clock::now();
    auto spawned = nk::spawn_poll_child(home.path(), {"poll", "bench", "--setup", "--once"});
    if (!spawned.ok()) throw std::runtime_error("poll: " + spawned.error().description);
    nk::PollChild& listener = spawned.value();
    if (!listener.stderr_collector->wait_for("LISTENING:", start + step_bound)) {
        throw std::runtime_error("listener ready: not within the bound");
    }
    round.ready_ms = ms_between(start, Clock::now());

    nk::Invocation deliver = nk::kiv_command(home.path());
    deliver.add_arg("deliver").add_arg("bench").add_arg("sender");
    nk::SpawnRequest request;
    request.program = deliver.program();
    request.args = deliver.args();
    request.environment = deliver.child_environment();

    start = Clock::now();
    auto sender = nk::spawn_child(request);
    if (!sender.ok()) throw std::runtime_error("deliver: " + sender.error().description);
    nk::SpawnedChild& child = sender.value();
    {
        // The body is far smaller than a pipe holds, so this write cannot
        // block; closing the input ends the body. The deliver command's own
        // output waits in its pipes while the listener is watched.
        nk::UniqueFd in = std::move(child.stdin_fd);
        std::string_view rest = body;
        while (!rest.empty()) {
            ssize_t n = ::write(in.get(), rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw std::runtime_error(std::string("write: ") + std::strerror(errno));
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    std::string printed;
    read_until(listener.stdout_fd.get(), printed, body, start + step_bound, "listener output");
    round.body_ms = ms_between(start, Clock::now());
    nk::ChildDrain drained = nk::drain_child(child.process, nk::UniqueFd(), "", std::move(child.stdout_fd),
                                             std::move(child.stderr_fd), start + step_bound,
                                             nk::wait_bounds().drain_grace);
    auto status = child.process.wait_until(start + step_bound);
    round.deliver_exit_ms = ms_between(start, Clock::now());
    const std::string err = drained.err.bytes.text();
    if (drained.timed_out || !status.ok() || !status.value() || !status.value()->success()) {
        throw std::runtime_error("deliver did not succeed; stderr '" + err + "'");
    }
    if (err.find("SENT:bench") == std::string::npos) {
        throw std::runtime_error("deliver did not confirm; stderr '" + err + "'");
    }

    auto ended = listener.process.wait_until(Clock::now() + step_bound);
    if (!ended.ok() || !ended.value() || !ended.value()->success()) {
        throw std::runtime_error("the listener did not end by itself after its message");
    }
    return round;
}

int iterations_from(int argc, char** argv, int fallback) {
    if (argc == 3 && std::strcmp(argv[1], "--iterations") == 0) {
        int n = std::atoi(argv[2]);
        if (n > 0) return n;
    }
    if (argc != 1) throw std::runtime_error("usage: bench_listener [--iterations N]");
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    try {
        const int iterations = iterations_from(argc, argv, 40);
        const int warm_up = 3;
        std::vector<double> ready, body, deliver_exit;
        for (int i = 0; i < warm_up + iterations; ++i) {
            Round round = one_round(i);
            if (i < warm_up) continue;
            ready.push_back(round.ready_ms);
            body.push_back(round.body_ms);
            deliver_exit.push_back(round.deliver_exit_ms);
        }
        nk::bench::print_count("listener.iterations", iterations);
        nk::bench::print_summary_ms("listener.ready", nk::bench::summarize(ready));
        nk::bench::print_summary_ms("listener.delivery_printed", nk::bench::summarize(body));
        nk::bench::print_summary_ms("listener.deliver_returned", nk::bench::summarize(deliver_exit));
        return 0;
    } catch (const nk::CaseFailure& failure) {
        std::fprintf(stderr, "bench_listener: %s\n", failure.message.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_listener: %s\n", error.what());
    }
    return 1;
}
