// The parts of the file helpers that are the same on every system.
#include "kiv/fs.h"

namespace kiv {

Fd& Fd::operator=(Fd&& other) noexcept {
    // The other object gives up its handle before reset closes the one held here, so no handle
    // ends up with two owners.
    if (this != &other) reset(other.release());
    return *this;
}

Fd::Native Fd::release() {
    Native handle = handle_;
    handle_ = none;
    return handle;
}

void throw_not_regular(const std::string& shown) {
    throw SystemError{shown + " is not a regular file; kiv reads and writes only regular files"};
}

void throw_link(const std::string& shown) {
    throw SystemError{shown + " is a symbolic link; kiv does not follow links inside its tool home"};
}

std::optional<std::string> read_file(const std::string& path) {
    Fd fd = open_regular(path, Access::read);
    if (!fd) return std::nullopt;
    return read_all(fd);
}

std::optional<std::string> read_file_at(const Dir& dir, const std::string& name, const std::string& shown) {
    Fd fd = open_at(dir, name, Access::read, shown);
    if (!fd) return std::nullopt;
    return read_all(fd);
}

void remove_file_at(const Dir& dir, const std::string& name, const std::string& shown) {
    if (try_remove_at(dir, name)) return;
    // Taken straight after the failed removal, before another system call can replace the code. A
    // missing entry counts as removed; other errors raise.
    int err = last_error();
    if (!is_missing(err)) throw_error("cannot remove " + shown, err);
}

std::string random_hex(std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * n);
    // Unsigned char keeps both indexes within 0 to 15: byte 175 gives 10 and 15, so "af". A
    // negative char would index before the table.
    for (unsigned char c : random_bytes(n)) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

}  // namespace kiv
