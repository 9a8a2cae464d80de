// Holds a perch's listener lock, as a running listener does, taken without
// kiv's own code: an open file description lock on POSIX, LockFileEx on
// Windows (lock_holder_posix.cpp, lock_holder_windows.cpp).
#pragma once

#include <cstdint>
#include <filesystem>

namespace nk::test {

class LockHolder {
public:
    explicit LockHolder(const std::filesystem::path& lock_file);
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    bool held() const { return held_; }

private:
    std::intptr_t handle_ = -1;
    bool held_ = false;
};

}  // namespace nk::test
