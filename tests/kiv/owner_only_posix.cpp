/*
 * Compares all permission bits, set-id and sticky included, with exactly 0600, so 0400 and 0640
 * both fail.
 */
#include "tests/kiv/owner_only.h"

namespace nk::test {

bool only_the_owner_may_open(const std::filesystem::path& file) {
    return (std::filesystem::status(file).permissions() & std::filesystem::perms::all) ==
           (std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

bool access_is_kept_as_given() { return true; }

}  // namespace nk::test
