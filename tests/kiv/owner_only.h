// Whether only the user who owns a file may open it: mode 0600 on POSIX;
// on Windows an access list of its own (not inherited) that allows that
// user alone. One file per system (owner_only_posix.cpp,
// owner_only_windows.cpp).
#pragma once

#include <filesystem>

namespace nk::test {

bool only_the_owner_may_open(const std::filesystem::path& file);

// Whether the system keeps a file's access as it was given when the file
// was made: it does on POSIX and Windows; Wine makes an access list up from
// the file's mode instead.
bool access_is_kept_as_given();

}  // namespace nk::test
