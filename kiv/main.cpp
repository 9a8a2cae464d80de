// kiv: pass short text messages between agents through perches in a shared
// tool home, directly to a running listener over TCP or through a spool.
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "kiv/cli.h"
#include "kiv/commands.h"
#include "kiv/fs.h"
#include "kiv/identity.h"
#include "kiv/output.h"
#include "kiv/system.h"
#ifdef KIV_FAULTS
#include "kiv/hostile_faults.h"
#endif

namespace {

// Runs the first table entry whose name equals the command and passes its exit status on. The
// "live" commands are matched as one string with a single space between the words. Errors thrown
// by a runner go through to main.
int dispatch(const kiv::CommandLine& line) {
    using Runner = int (*)(const kiv::CommandLine&);
    static const std::pair<const char*, Runner> table[] = {
        {"setup", kiv::run_setup},
        {"stop", kiv::run_stop},
        {"list", kiv::run_list},
        {"reboot", kiv::run_reboot},
        {"deliver", kiv::run_deliver},
        {"send", kiv::run_send},
        {"reply", kiv::run_reply},
        {"poll", kiv::run_poll},
        {"session-resume", kiv::run_session_resume},
        {"cleanup-session", kiv::run_cleanup_session},
        {"live commune", kiv::run_live_commune},
        {"live psyche-download", kiv::run_live_psyche_download},
        {"live signoff", kiv::run_live_signoff},
    };
    for (const auto& [name, run] : table) {
        if (line.command == name) return run(line);
    }
    // An unmatched command ends with status 2, as arguments that fail to parse do in main.
    kiv::to_stderr(kiv::usage_text());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    kiv::prepare_process();
    std::vector<std::string> args = kiv::command_line_arguments(argc, argv);
#ifdef KIV_FAULTS
    kiv::hostile_faults(args);
#endif
    // The result holds one of several alternatives. The checks below return for those that are not
    // a command, so that std::get in the try block finds a CommandLine; a new alternative needs
    // its own check before that.
    auto parsed = kiv::parse_command_line(args);
    if (auto* usage = std::get_if<kiv::UsageError>(&parsed)) {
        kiv::to_stderr(usage->message + "\n" + usage->usage);
        return 2;
    }
    if (auto* bad = std::get_if<kiv::BadId>(&parsed)) {
        kiv::to_stderr(bad->message);
        return 2;
    }
    if (std::holds_alternative<kiv::HelpRequest>(parsed)) {
        // Help that was asked for is a result, so it goes to standard output, and failing to write
        // it gives status 1.
        return kiv::to_stdout(kiv::usage_text()) ? 0 : 1;
    }
    try {
        return dispatch(std::get<kiv::CommandLine>(parsed));
    } catch (const kiv::Error& error) {
        kiv::to_stderr(error.report());
        // These errors choose their own exit status; the handlers below fall through to the 1 at
        // the end.
        return error.exit_status();
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base class, which would otherwise take it and print
        // what() instead.
        kiv::to_stderr("kiv: out of memory\n");
    } catch (const std::exception& error) {
        kiv::to_stderr(std::string("kiv: ") + error.what() + "\n");
    }
    return 1;
}
