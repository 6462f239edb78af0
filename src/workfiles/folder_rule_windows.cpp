#include "folder_rule.h"

#include <windows.h>
#include <aclapi.h>

#include "windows_account.h"

namespace {

// The rights over a folder that let their holder remove or rename the files
// in it, or give itself the right to: delete-child, and changing the
// folder's access list or owner. Full control holds them all, also as the
// generic right an entry may carry.
constexpr ACCESS_MASK kRightsOverFiles = FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;

// Whether every entry of the folder's access list that applies to the
// folder itself gives the rights over its files to trusted accounts alone.
// An entry of a kind this does not read (an object or callback entry) that
// allows anything counts against the folder.
bool OnlyTrustedAccountsRuleTheFiles(PACL acl)
{
    if (acl == nullptr) {
        return false;  // no access list: everyone may do everything
    }
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        if (!GetAce(acl, i, reinterpret_cast<void**>(&ace))) {
            return false;
        }
        if ((ace->AceFlags & INHERIT_ONLY_ACE) != 0 || ace->AceType == ACCESS_DENIED_ACE_TYPE) {
            continue;
        }
        if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            return false;
        }
        const auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
        if ((allowed->Mask & kRightsOverFiles) != 0 && !IsTrustedAccount(const_cast<DWORD*>(&allowed->SidStart))) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool CurrentFolderQualifies()
{
    HANDLE folder = CreateFileW(L".", READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        return false;
    }
    // FAT and exFAT keep no access lists: a file made owner-only there is
    // open to everyone.
    DWORD volumeFlags = 0;
    bool qualifies = GetVolumeInformationByHandleW(folder, nullptr, 0, nullptr, nullptr, &volumeFlags, nullptr, 0) &&
                     (volumeFlags & FILE_PERSISTENT_ACLS) != 0;
    PSID owner = nullptr;
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    qualifies = qualifies &&
                GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                nullptr, &acl, nullptr, &descriptor) == ERROR_SUCCESS;
    // The owner of the folder may always change its access list.
    qualifies = qualifies && owner != nullptr && IsTrustedAccount(owner) && OnlyTrustedAccountsRuleTheFiles(acl);
    LocalFree(descriptor);
    CloseHandle(folder);
    return qualifies;
}
