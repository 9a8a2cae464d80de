// kiv's own errors. A command that cannot go on raises one of these; main
// writes what it says on standard error and ends with its exit status.
// Outcomes a command expects (no perch, a listener that does not answer)
// are not errors: the command reports them and returns its status itself.
#pragma once

#include <string>
#include <utility>

namespace kiv {

class Error {
public:
    explicit Error(std::string message) : message(std::move(message)) {}
    virtual ~Error() = default;

    // The whole text for standard error, line feed included.
    virtual std::string report() const = 0;
    virtual int exit_status() const = 0;

    std::string message;
};

// A file-system or system-call failure: "kiv: <message>", exit status 1.
class SystemError : public Error {
public:
    using Error::Error;
    std::string report() const override { return "kiv: " + message + "\n"; }
    int exit_status() const override { return 1; }
};

// A resolved id (or session id) that could change what a path or a line of
// output means: the message as it stands, exit status 2.
class IdRefused : public Error {
public:
    using Error::Error;
    std::string report() const override { return message; }
    int exit_status() const override { return 2; }
};

}  // namespace kiv
