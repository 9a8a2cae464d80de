/*
 * Builds the command line and environment for a kiv process and runs it in one of two ways.
 * run_kiv() feeds it input and waits for its end under the caller's time limit; a Listener keeps
 * it running and reads its output only inside the wait methods. Both start from the same request,
 * so both are kept inside the temporary home.
 */
#include "tests/kiv/kiv_process.h"

#include <chrono>

#include "kiv/ids.h"
#include "kiv/message_file.h"

namespace nk::test {
namespace {

// Only a guard against a hung child, never a measure of speed.
constexpr std::chrono::seconds hang_guard(60);

// Taken anew at each call, so every wait has its full 60 seconds.
Process::Clock::time_point guard_deadline() { return Process::Clock::now() + hang_guard; }

ProcessRequest kiv_request(const TempHome& home, const std::vector<std::string>& args, const Options& options) {
    ProcessRequest request;
    request.argv = {options.program.empty() ? reference_kiv() : options.program};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.env = {
        {"HOME", path_text(home.path())},
        {"USERPROFILE", path_text(home.path())},
        {"YZK_HOME", path_text(home.tool_home())},
        {"KIV_SESSION_ID", std::nullopt},
        {"KIV_FAULT", std::nullopt},
    };
    // Applied last, so a test can override the defaults above, even set KIV_FAULT again.
    for (const auto& [name, value] : options.env) request.env[name] = value;
    return request;
}

}  // namespace

TempHome::TempHome(std::string_view stem) : dir_(stem) {
    std::filesystem::create_directories(path() / ".claude");
    write_text(path() / ".claude" / "LIVE_AGENT_IDS.json", R"({"ids":[],"last_used":""})");
}

ProcessResult run_kiv(const TempHome& home, const std::vector<std::string>& args, const Options& options) {
    ProcessRequest request = kiv_request(home, args, options);
    request.in = Stream::pipe;
    request.stdin_bytes = options.stdin_bytes;
    request.time_limit = options.time_limit;
    return run_process(request);
}

// Only the program and environment of the options count here; stdin_bytes and time_limit are for
// run_kiv().
Listener::Listener(const TempHome& home, const std::vector<std::string>& args, const Options& options)
    : process_(kiv_request(home, args, options)) {}

bool Listener::wait_ready() {
    return process_.read_until([&] { return err().find("LISTENING:") != std::string::npos; }, guard_deadline());
}

bool Listener::wait_for_output(const std::string& text) {
    return process_.read_until([&] { return out().find(text) != std::string::npos; }, guard_deadline());
}

int Listener::wait_exit() {
    // Kept, so that a second call returns the same code without finishing the process again.
    if (!exit_code_) exit_code_ = process_.finish(guard_deadline()).exit_code;
    return *exit_code_;
}

void spool_file(const TempHome& home, const std::string& id, int sequence, const std::string& body) {
    // Padding to 20 digits makes the order of names the order of numbers: 7 becomes nineteen zeros
    // and a 7, and sorts before 10. The sequence must not be negative.
    std::string name = std::string(20 - std::to_string(sequence).size(), '0') + std::to_string(sequence) + "-" +
                       kiv::new_message_id() + ".msg";
    write_text(home.perch(id) / "inbox" / name, kiv::encode_message({kiv::new_message_id(), "big", body, false, {}}));
}

std::string reference_kiv() { return KIV_REFERENCE_PATH; }
std::string double_kiv() { return KIV_DOUBLE_PATH; }

}  // namespace nk::test
