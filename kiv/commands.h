// One function per command; each returns the exit status: 0 on success, 1 on
// an operational error, 2 on a usage error.
#pragma once

#include "kiv/cli.h"
#include "kiv/perch.h"

namespace kiv {

int run_setup(const CommandLine& line);
int run_stop(const CommandLine& line);
int run_list(const CommandLine& line);
int run_reboot(const CommandLine& line);
int run_deliver(const CommandLine& line);
int run_send(const CommandLine& line);
int run_reply(const CommandLine& line);
int run_poll(const CommandLine& line);
int run_session_resume(const CommandLine& line);
int run_cleanup_session(const CommandLine& line);
int run_live_commune(const CommandLine& line);
int run_live_psyche_download(const CommandLine& line);
int run_live_signoff(const CommandLine& line);

// The tool home, or a SystemError when neither YZK_HOME nor HOME is set.
ToolHome require_tool_home();

}  // namespace kiv
