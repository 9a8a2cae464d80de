// poll: listen for messages to one perch and print them.
#include "kiv/commands.h"
#include "kiv/identity.h"
#include "kiv/listener.h"
#include "kiv/output.h"

namespace kiv {

int run_poll(const CommandLine& line) {
    (void)session_from_environment();  // refused before anything is made
    ToolHome home = require_tool_home();
    Perch perch = home.perch(line.args[0]);
    if (line.setup) {
        create_perch(home, perch);
    } else if (!perch.exists()) {
        to_stderr("NO_PERCH:" + perch.id() + "\nkiv: " + perch.id() +
                  " has no perch; run `kiv setup " + perch.id() + "` or poll with --setup\n");
        return 1;
    }
    ListenOptions options;
    options.once = line.once;
    return run_listener(perch, options);
}

}  // namespace kiv
