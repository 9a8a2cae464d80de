/*
 * Reads a file's access list and compares its single entry with the user running the test. A probe
 * file made with just such a list then goes through the same check, which tells whether the system
 * hands a list back as it was given.
 */
#include "tests/kiv/owner_only.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace nk::test {

bool only_the_owner_may_open(const std::filesystem::path& file) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(descriptor, &control, &revision);
    // A null list would let everyone in, so it fails here, as does a list open to inherited
    // entries.
    bool owner_only = dacl != nullptr && (control & SE_DACL_PROTECTED) && dacl->AceCount == 1;
    void* ace = nullptr;
    if (owner_only && ::GetAce(dacl, 0, &ace)) {
        HANDLE token = nullptr;
        char user[256];
        DWORD size = sizeof user;
        // The chain stops at the first step that fails, and the file then counts as not
        // owner-only. The entry points into the descriptor, which therefore has to outlive this
        // comparison.
        owner_only = static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE &&
                     ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) &&
                     ::GetTokenInformation(token, TokenUser, user, size, &size) &&
                     ::EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart,
                                reinterpret_cast<TOKEN_USER*>(user)->User.Sid);
        if (token != nullptr) ::CloseHandle(token);
    }
    ::LocalFree(descriptor);
    return owner_only;
}

bool access_is_kept_as_given() {
    // The probe runs on the first call; later calls reuse its answer.
    static const bool kept = [] {
        HANDLE token = nullptr;
        char user[256];
        DWORD size = sizeof user;
        wchar_t* sid = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) ||
            !::GetTokenInformation(token, TokenUser, user, size, &size) ||
            !::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &sid)) {
            return false;
        }
        ::CloseHandle(token);
        // For a user with SID S this gives D:P(A;;GA;;;S): a protected list with one entry that
        // allows S full access.
        const std::wstring descriptor = L"D:P(A;;GA;;;" + std::wstring(sid) + L")";
        ::LocalFree(sid);
        SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor.c_str(), SDDL_REVISION_1,
                                                                    &attributes.lpSecurityDescriptor, nullptr)) {
            return false;
        }
        TempDir dir("nk-access-probe");
        const std::filesystem::path probe = dir.path() / "probe";
        // CREATE_NEW matters because the attributes apply only to a file made by this call.
        HANDLE file = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, 0, nullptr);
        ::LocalFree(attributes.lpSecurityDescriptor);
        if (file == INVALID_HANDLE_VALUE) return false;
        ::CloseHandle(file);
        return only_the_owner_may_open(probe);
    }();
    return kept;
}

}  // namespace nk::test
