// The tool home and the perches in it. A perch is the directory
// kivyard/ID of the tool home:
//   inbox/         the spool: one file per queued message
//   received/      messages already printed by a listener (kept for reply)
//   ready          present while the perch is registered
//   info.json      the perch record (perch_record.h)
//   listener.json  port and secret of the running listener (mode 0600)
//   listener.lock  held by the running listener for its whole life
//   seq            the counter that orders the perch's messages
//   notes          text noted with `live commune`
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kiv {

class Perch {
public:
    Perch(std::string dir, std::string id) : dir_(std::move(dir)), id_(std::move(id)) {}

    const std::string& id() const { return id_; }
    const std::string& dir() const { return dir_; }
    std::string inbox() const { return dir_ + "/inbox"; }
    std::string received() const { return dir_ + "/received"; }
    std::string ready_file() const { return dir_ + "/ready"; }
    std::string info_file() const { return dir_ + "/info.json"; }
    std::string listener_file() const { return dir_ + "/listener.json"; }
    std::string lock_file() const { return dir_ + "/listener.lock"; }
    std::string seq_file() const { return dir_ + "/seq"; }
    std::string notes_file() const { return dir_ + "/notes"; }

    bool exists() const;

private:
    std::string dir_;
    std::string id_;
};

class ToolHome {
public:
    explicit ToolHome(std::string root) : root_(std::move(root)) {}

    // YZK_HOME, else $HOME/.yzk; nullopt when neither can be found.
    static std::optional<ToolHome> from_environment();

    const std::string& root() const { return root_; }
    std::string yard() const { return root_ + "/kivyard"; }
    // The perch of a checked id (it need not exist).
    Perch perch(const std::string& id) const;
    // The ids of every perch, sorted; empty when there is no kivyard.
    std::vector<std::string> perch_ids() const;

private:
    std::string root_;
};

// Creates the tool home (not its parent), the kivyard, the perch's
// directories and, unless it holds one already, its record; then its
// `ready` file. Existing messages are kept.
void create_perch(const ToolHome& home, const Perch& perch);

// The value of an environment variable; nullopt when unset or empty.
std::optional<std::string> env_value(const char* name);

}  // namespace kiv
