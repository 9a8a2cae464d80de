// Commands still being written.
#include "kiv/commands.h"
#include "kiv/output.h"

namespace kiv {
namespace {
// The one body behind every command here: the notice goes to standard error, and status 1 marks an
// operational error, not a usage error. The command line is ignored, so no argument changes the
// result.
int not_yet() {
    to_stderr("kiv: not available yet\n");
    return 1;
}
}  // namespace
int run_deliver(const CommandLine&) { return not_yet(); }
int run_send(const CommandLine&) { return not_yet(); }
int run_reply(const CommandLine&) { return not_yet(); }
int run_poll(const CommandLine&) { return not_yet(); }
int run_session_resume(const CommandLine&) { return not_yet(); }
int run_cleanup_session(const CommandLine&) { return not_yet(); }
int run_live_commune(const CommandLine&) { return not_yet(); }
int run_live_psyche_download(const CommandLine&) { return not_yet(); }
int run_live_signoff(const CommandLine&) { return not_yet(); }
}  // namespace kiv
