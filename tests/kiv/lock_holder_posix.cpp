#include "tests/kiv/lock_holder.h"

#include <fcntl.h>
#include <unistd.h>

namespace nk::test {

LockHolder::LockHolder(const std::filesystem::path& lock_file) {
    int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    handle_ = fd;
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    held_ = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

LockHolder::~LockHolder() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

}  // namespace nk::test
