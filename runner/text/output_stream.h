// Unbuffered report output: every write reaches its destination at once.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace nk {

// A failed report or log write; what() is the diagnostic description.
class IoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class OutputStream {
public:
    virtual ~OutputStream() = default;
    // Writes all bytes or throws IoError.
    virtual void write(std::string_view bytes) = 0;
};

// Writes straight to a file descriptor (retrying short writes and EINTR).
class FdStream final : public OutputStream {
public:
    explicit FdStream(int fd) : fd_(fd) {}
    void write(std::string_view bytes) override;

private:
    int fd_;
};

// Collects everything written; used by tests.
class StringStream final : public OutputStream {
public:
    void write(std::string_view bytes) override { text_.append(bytes); }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// Describes errno value `err` as "text (os error N)".
std::string describe_os_error(int err);

}  // namespace nk
