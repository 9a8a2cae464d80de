#include "runner/run_control.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <unistd.h>
#include <variant>
#include <vector>

#include "runner/case/evidence_request.h"
#include "runner/case/failure.h"
#include "runner/case/output_capture.h"
#include "runner/run/interrupt.h"
#include "runner/options/options.h"
#include "runner/text/output_stream.h"
#include "runner/run/report_factory.h"
#include "runner/report/run_log.h"
#include "runner/run/run_loop.h"
#include "runner/run/selection.h"
#include "runner/report/fan_out.h"

namespace nk {
namespace {

constexpr int kFailureStatus = 101;

void write_stderr(std::string_view text) {
    try {
        FdStream(2).write(text);
    } catch (const IoError&) {
        // Nowhere left to report it.
    }
}

int io_error(const IoError& error) {
    write_stderr("error: io error when listing tests: " + std::string(error.what()) + "\n");
    return kFailureStatus;
}

std::uint64_t now_nanos() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count());
}

int list_mode(std::span<const CaseDescriptor> table, const RunSettings& settings, FdStream& out) {
    std::unique_ptr<ReportWriter> writer = make_report_writer(settings, false, true, out);
    std::optional<RunLog> log;
    if (settings.logfile) log.emplace(RunLog::create(*settings.logfile));
    // Each listed case goes to the report first, then to the log.
    FanOut listing({writer.get(), log ? &*log : nullptr});
    const std::vector<CaseDescriptor> selected = select_cases(table, settings);
    list_cases(selected, listing);
    return 0;
}

// Makes the folder for failing cases' evidence, and proves it writable by
// making and removing a file in it, so that a run never finds out only
// when its first case fails. Gives the absolute path, or the error message.
std::variant<std::string, std::string> prepare_keep_dir(const std::string& dir) {
    namespace fs = std::filesystem;
    using Outcome = std::variant<std::string, std::string>;
    const auto refused = [&](std::string_view what, int error) {
        return Outcome(std::in_place_index<1>, "cannot " + std::string(what) + " the folder " + dir +
                                                   " named by NATIVE_KIV_KEEP: " + describe_os_error(error));
    };
    std::error_code ec;
    const fs::path path = fs::absolute(dir, ec);
    if (ec) return refused("use", ec.value());
    fs::create_directories(path, ec);
    if (ec) return refused("make", ec.value());
    if (!fs::is_directory(path, ec)) return refused("use", ENOTDIR);
    std::string probe = (path / ".native_kiv-probe-XXXXXX").string();
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) return refused("write into", errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return Outcome(std::in_place_index<0>, path.string());
}

int run_mode(std::span<const CaseDescriptor> table, const RunSettings& settings, const EnvLookup& env,
             FdStream& out) {
    const auto workers = worker_count(settings, env, available_processors());
    if (const auto* fatal = std::get_if<FatalOptionError>(&workers)) fatal_error(fatal->message);
    RunLoopConfig config;
    config.workers = std::get<std::size_t>(workers);
    // An interrupt stops the run before the clean-up ends the children of
    // the cases still running: no case starts after it, and a case cut short
    // by it is not reported. A json or junit run must not leave half a
    // document behind: it ends its report with the results that had
    // arrived. The console reports end where they are. Then the process ends
    // by the signal.
    config.watch_interrupt = [](std::function<void()> stop) {
        if (!finish_report_on_interrupt(stop) && stop) stop();
    };
    config.after_interrupted_report = [] { interrupted_report_finished(); };
    config.summary_when_interrupted = settings.format == Format::json || settings.format == Format::junit;
    // What a kiv wrote reaches a terminal only with its controls escaped;
    // a file or a pipe gets it as it is, unless the run asks otherwise (the
    // cases registered with CTest, whose output ctest passes on to one).
    config.escape_controls = settings.escape_controls || ::isatty(1) == 1;
    escape_console_controls(config.escape_controls, settings.escape_controls || ::isatty(2) == 1);

    std::unique_ptr<ReportWriter> writer = make_report_writer(settings, config.workers > 1, false, out);
    std::optional<RunLog> log;
    if (settings.logfile) log.emplace(RunLog::create(*settings.logfile));
    // Each result's log line is written before the report hears of it.
    FanOut outputs({log ? &*log : nullptr, writer.get()});

    const auto run_start = std::chrono::steady_clock::now();
    std::vector<CaseDescriptor> selected = select_cases(table, settings);
    if (settings.shuffle_seed) shuffle_cases(selected, *settings.shuffle_seed);
    try {
        const bool passed = run_cases(selected, table.size(), settings, outputs, config, run_start);
        return passed ? 0 : kFailureStatus;
    } catch (const std::system_error& error) {
        fatal_error("failed to spawn thread to run test: " + std::string(error.what()));
    }
}

}  // namespace

int run_control(std::span<const std::string> args, std::span<const CaseDescriptor> table) {
    const EnvLookup env = process_environment();
    OptionsOutcome outcome = parse_options(args, env, now_nanos());
    FdStream out(1);
    if (const auto* help = std::get_if<HelpRequested>(&outcome)) {
        try {
            out.write(help->text);
        } catch (const IoError& error) {
            return io_error(error);
        }
        return 0;
    }
    if (const auto* refused = std::get_if<OptionError>(&outcome)) {
        write_stderr("error: " + refused->message + "\n");
        return kFailureStatus;
    }
    if (const auto* fatal = std::get_if<FatalOptionError>(&outcome)) fatal_error(fatal->message);

    const ParsedOptions& parsed = std::get<ParsedOptions>(outcome);
    if (!parsed.settings.list) {
        EvidenceRequest evidence{parsed.settings.transcript, {}};
        if (parsed.settings.keep_dir) {
            auto kept = prepare_keep_dir(*parsed.settings.keep_dir);
            if (kept.index() == 1) {
                write_stderr("error: " + std::get<1>(kept) + "\n");
                return kFailureStatus;
            }
            evidence.keep_dir = std::get<0>(std::move(kept));
        }
        request_evidence(std::move(evidence));
    }
    try {
        if (!parsed.stderr_prefix.empty()) write_stderr(parsed.stderr_prefix);
        if (!parsed.stdout_prefix.empty()) out.write(parsed.stdout_prefix);
        if (parsed.settings.list) return list_mode(table, parsed.settings, out);
        return run_mode(table, parsed.settings, env, out);
    } catch (const IoError& error) {
        return io_error(error);
    }
}

}  // namespace nk
