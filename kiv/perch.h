// The tool home and the perches in it. A perch is the directory
// kivyard/ID of the tool home:
//   inbox/         the spool: one file per queued message
//   received/      messages already printed by a listener, named by their
//                  message ids: kept for reply, and so that no message is
//                  printed twice
//   ready          present while the perch is registered
//   info.json      the perch record (perch_record.h)
//   listener.json  port and secret of the running listener (mode 0600)
//   listener.lock  held by the running listener for its whole life
//   seq            the counter that orders the perch's messages
//   wake           left by a sender for a listener that has a queued
//                  message to print (spool.h)
//   notes          text noted with `live commune`
//
// Only the tool home itself may be reached through a symbolic link (it is
// the user's choice where it lives). The kivyard, every perch and every
// entry of a perch are opened one by one without following links, so a link
// planted there is refused and nothing is read or written outside the home.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kiv/fs.h"

namespace kiv {

class ToolHome;

class Perch {
public:
    Perch(std::string root, std::string id);

    const std::string& id() const { return id_; }
    // Paths, for messages and for tests; the code reaches them through handle().
    const std::string& dir() const { return dir_; }
    std::string inbox() const { return dir_ + "/inbox"; }
    std::string received() const { return dir_ + "/received"; }
    // The path of an entry of the perch, for messages.
    std::string shown(const std::string& name) const { return dir_ + "/" + name; }

    // The opened perch directory. Raises a SystemError when it is missing
    // or a link stands where the kivyard or the perch should be.
    const Dir& handle() const;

    // True for a real perch directory, false when there is none; raises a
    // SystemError when a link stands in its place.
    bool exists() const;

    // Opens (creating when asked) the sub-directory `name` of the perch
    // without following a link; an empty Dir when it is missing.
    Dir open_part(const std::string& name, bool create) const;

private:
    friend void create_perch(const ToolHome& home, const Perch& perch);
    // Opens the perch directory into the cache; false when it is missing.
    bool open() const;

    std::string root_;
    std::string dir_;
    std::string id_;
    // Shared by copies, so a perch is opened once per process.
    std::shared_ptr<Dir> dir_handle_ = std::make_shared<Dir>();
};

class ToolHome {
public:
    explicit ToolHome(std::string root) : root_(std::move(root)) {}

    // YZK_HOME, else .yzk in the user's home (system.h); nullopt when
    // neither can be found.
    static std::optional<ToolHome> from_environment();

    const std::string& root() const { return root_; }
    std::string yard() const { return root_ + "/kivyard"; }
    // The perch of a checked id (it need not exist).
    Perch perch(const std::string& id) const;
    // The ids of every perch, sorted; empty when there is no kivyard. A link
    // in the kivyard is left out with a warning on stderr.
    std::vector<std::string> perch_ids() const;

private:
    std::string root_;
};

// Creates the tool home (not its parent), the kivyard, the perch's
// directories and, unless it holds one already, its record; then its
// `ready` file. Existing messages are kept.
void create_perch(const ToolHome& home, const Perch& perch);

}  // namespace kiv
