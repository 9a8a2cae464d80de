// deliver, send and reply: the message on standard input goes to a perch.
#include <algorithm>
#include <cctype>
#include <string>

#include "kiv/commands.h"
#include "kiv/faults.h"
#include "kiv/fs.h"
#include "kiv/identity.h"
#include "kiv/limits.h"
#include "kiv/messaging.h"
#include "kiv/output.h"
#include "kiv/spool.h"

namespace kiv {
namespace {

// The message on standard input; one larger than a message may be is
// refused before anything is sent or queued (and before all of it is read).
std::string read_body() {
    auto body = read_stdin_at_most(max_body_bytes);
    if (!body) throw_error("cannot read the message from standard input", last_error());
    // A message of exactly max_body_bytes passes; one byte more is refused.
    if (body->size() > max_body_bytes) {
        // The number follows max_body_bytes, but the "1 MiB" in the text is fixed, so a change of
        // the limit needs both edited.
        throw SystemError{"the message on standard input is larger than " + std::to_string(max_body_bytes) +
                          " bytes (1 MiB), the most a message may hold; nothing was sent"};
    }
    return *body;
}

// The target's perch when it exists.
std::optional<Perch> target_perch(const std::string& id) {
    // A missing tool home and a perch that does not exist give the same empty result, so callers
    // cannot tell them apart.
    auto home = ToolHome::from_environment();
    if (!home) return std::nullopt;
    Perch perch = home->perch(id);
    if (!perch.exists()) return std::nullopt;
    return perch;
}

// Reports the missing perch and returns the status for the caller to pass on. With no fault
// active, the id bob gives the line NO_PERCH:bob, then a line of advice, and status 1.
int no_perch(const std::string& id) {
    int status = 1;
    bool token = true;
    KIV_FAULT_IF("no_perch_exit_2") { status = 2; }
    KIV_FAULT_IF("no_perch_no_token") { token = false; }
    if (token) {
        to_stderr("NO_PERCH:" + id + "\n");
    } else {
        to_stderr("kiv: there is no perch for that id\n");
    }
    to_stderr("kiv: " + id + " has no perch; it must run `kiv setup " + id + "` first\n");
    return status;
}

void sent_token(const std::string& id) {
    std::string token = "SENT:" + id + "\n";
    KIV_FAULT_IF("deliver_token_lowercase") {
        // The whole token changes, id included: SENT:Bob becomes sent:bob. The lambda takes
        // unsigned char because std::tolower is undefined for negative values other than EOF.
        std::transform(token.begin(), token.end(), token.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    bool to_out = false;
    KIV_FAULT_IF("deliver_token_stdout") { to_out = true; }
    if (to_out) {
        (void)to_stdout(token);
    } else {
        to_stderr(token);
    }
}

}  // namespace

int run_deliver(const CommandLine& line) {
    const std::string& target_id = line.args[0];
    std::optional<std::string> from = line.args.size() > 1 ? line.args[1] : resolve_own_id();
    if (!from) return resolution_error("kiv deliver TARGET YOUR_ID", true);
    auto target = target_perch(target_id);
    if (!target) return no_perch(target_id);
    // Standard input is read only once sender and target are known, so a run that ends above
    // leaves it unread. An exception from either call skips the SENT token.
    deliver_message(*target, *from, read_body());
    sent_token(target_id);
    KIV_FAULT_IF("deliver_exit_1") { return 1; }
    return 0;
}

int run_send(const CommandLine& line) {
    const std::string& target_id = line.args[0];
    std::optional<std::string> from = line.args.size() > 1 ? line.args[1] : resolve_own_id();
    if (!from) return resolution_error("kiv send TARGET YOUR_ID");
    auto target = target_perch(target_id);
    if (!target) return no_perch(target_id);
    // The same flag picks the token below, so QUEUED or SENT matches what send_message was asked
    // to do.
    send_message(*target, *from, read_body(), line.deferred);
    to_stderr((line.deferred ? "QUEUED:" : "SENT:") + target_id + "\n");
    return 0;
}

int run_reply(const CommandLine& line) {
    const std::string& target_id = line.args[0];
    std::optional<std::string> own = line.args.size() > 1 ? line.args[1] : resolve_own_id();
    if (!own) return resolution_error("kiv reply TARGET YOUR_ID");
    bool tokens = true;
    KIV_FAULT_IF("reply_no_token") { tokens = false; }

    auto own_perch = target_perch(*own);
    // The perch is tested first because newest_from needs it dereferenced. A replier without a
    // perch gets the same NO_MESSAGES answer as one whose perch holds nothing from the target.
    if (!own_perch || !newest_from(*own_perch, target_id)) {
        if (tokens) to_stderr("NO_MESSAGES:" + *own + "\n");
        to_stderr("kiv: " + *own + " has received no message from " + target_id + " to reply to\n");
        return 1;
    }
    // A message from the target does not prove that its perch still exists, so that is checked
    // separately.
    auto target = target_perch(target_id);
    if (!target) return no_perch(target_id);
    deliver_message(*target, *own, read_body());
    if (tokens) to_stderr("REPLIED:" + target_id + "\n");
    return 0;
}

}  // namespace kiv
