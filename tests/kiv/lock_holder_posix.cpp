#include "tests/kiv/lock_holder.h"

#include <fcntl.h>
#include <unistd.h>

namespace nk::test {

namespace {

// The kiv's listener lock is a POSIX record lock, which a lock of the open
// file (Linux) excludes as well. The test holds one of those where there
// is one: a process's record lock would go whenever the test closed any
// descriptor of the file.
#ifdef F_OFD_SETLK
constexpr int kSetLock = F_OFD_SETLK;
#else
constexpr int kSetLock = F_SETLK;
#endif

}  // namespace

LockHolder::LockHolder(const std::filesystem::path& lock_file) {
    int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    handle_ = fd;
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    held_ = fd >= 0 && ::fcntl(fd, kSetLock, &lock) == 0;
}

LockHolder::~LockHolder() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

}  // namespace nk::test
