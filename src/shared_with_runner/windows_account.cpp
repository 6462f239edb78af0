/*
 * Finds the SID of the account this process runs as and holds the owners and access lists of open
 * files against it. The SID, and the descriptor built from it, lie in static buffers filled
 * through one-time initialisation, so the pointers handed out stay valid for the life of the
 * process and are not the caller's to free. Both checks of an open file ask ProcessAccount first
 * and answer false when it has no account to give.
 */
#include "windows_account.h"

#include <aclapi.h>

namespace {

// Both are found once per process and kept, but only once found: a failure
// (short of memory, the system cannot open the token) is tried again by the
// next call. The system's own once-only initialisation allocates nothing;
// the threads runtime's, which a function's static would use, allocates on
// first use and fails in just the call that is short of memory.
INIT_ONCE accountOnce = INIT_ONCE_STATIC_INIT;
// The system writes a TOKEN_USER and, behind it, the SID that its Sid member points to, so the
// buffer has room for both and must stay in place.
alignas(TOKEN_USER) unsigned char accountBuffer[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];

BOOL CALLBACK FindAccount(INIT_ONCE*, void*, void**)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return FALSE;
    }
    DWORD size = 0;
    const BOOL found = GetTokenInformation(token, TokenUser, accountBuffer, sizeof accountBuffer, &size);
    CloseHandle(token);
    return found;
}

INIT_ONCE descriptorOnce = INIT_ONCE_STATIC_INIT;
SECURITY_DESCRIPTOR ownerOnlyDescriptor;
// SidStart inside ACCESS_ALLOWED_ACE already counts the first four bytes of the SID, so the sum is
// enough for one entry with the longest SID: 8 + 12 + 68 = 88 bytes, where 84 are needed.
alignas(DWORD) unsigned char ownerOnlyList[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE];
SECURITY_ATTRIBUTES ownerOnlyAttributes {sizeof(SECURITY_ATTRIBUTES), &ownerOnlyDescriptor, FALSE};

// The descriptor keeps pointers to the SID and the list, not copies, which is why both are static.
// A retry after a failure starts over, as the Initialize calls reset what an earlier attempt left.
BOOL CALLBACK MakeOwnerOnlyDescriptor(INIT_ONCE*, void*, void**)
{
    auto* acl = reinterpret_cast<ACL*>(ownerOnlyList);
    const PSID sid = ProcessAccount();
    return sid != nullptr && InitializeAcl(acl, sizeof ownerOnlyList, ACL_REVISION) &&
           AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) &&
           InitializeSecurityDescriptor(&ownerOnlyDescriptor, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorOwner(&ownerOnlyDescriptor, sid, FALSE) &&
           SetSecurityDescriptorDacl(&ownerOnlyDescriptor, TRUE, acl, FALSE) &&
           SetSecurityDescriptorControl(&ownerOnlyDescriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

}  // namespace

PSID ProcessAccount()
{
    if (!InitOnceExecuteOnce(&accountOnce, &FindAccount, nullptr, nullptr)) {
        return nullptr;
    }
    return reinterpret_cast<TOKEN_USER*>(accountBuffer)->User.Sid;
}

SECURITY_ATTRIBUTES* OwnerOnlyAttributes()
{
    return InitOnceExecuteOnce(&descriptorOnce, &MakeOwnerOnlyDescriptor, nullptr, nullptr) ? &ownerOnlyAttributes
                                                                                             : nullptr;
}

bool IsOwnedByAccountAlone(HANDLE file)
{
    const PSID account = ProcessAccount();
    PSID owner = nullptr;
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (account == nullptr ||
        GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    // A null list lets everyone in and is refused; a list with no entries lets nobody in and
    // passes.
    bool own = owner != nullptr && EqualSid(owner, account) && acl != nullptr;
    for (DWORD i = 0; own && i < acl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        own = GetAce(acl, i, reinterpret_cast<void**>(&ace)) &&
              (ace->AceType == ACCESS_ALLOWED_ACE_TYPE || ace->AceType == ACCESS_DENIED_ACE_TYPE);
        // Only now is the cast valid, as other kinds of entry may hold their SID elsewhere. A
        // denying entry passes whomever it names, since it only takes rights away.
        if (own && ace->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            const PSID sid = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
            own = EqualSid(sid, account) || IsWellKnownSid(sid, WinLocalSystemSid);
        }
    }
    // owner and acl point into this block, so it is freed after their last use; LocalFree accepts
    // null.
    LocalFree(descriptor);
    return own;
}

bool IsOwnedByAccount(HANDLE file)
{
    const PSID account = ProcessAccount();
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const bool own = account != nullptr &&
                     GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                     nullptr, &descriptor) == ERROR_SUCCESS &&
                     owner != nullptr && EqualSid(owner, account);
    LocalFree(descriptor);
    return own;
}

bool IsTrustedAccount(PSID sid)
{
    const PSID account = ProcessAccount();
    // Without a known account, the two well-known SIDs are still recognised.
    return (account != nullptr && EqualSid(sid, account)) || IsWellKnownSid(sid, WinLocalSystemSid) ||
           IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}
