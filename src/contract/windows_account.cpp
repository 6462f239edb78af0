/*
 * Works out the SID of the account the process runs under and builds on it: security attributes
 * for creating objects, and checks of who owns or may open an existing file. The SID and the
 * attributes are each made once, on first use, and stay in static storage, so callers get pointers
 * they must not free. If the SID could not be read, that result stays for the life of the process:
 * no attributes are given and both file checks answer false.
 */
#include "windows_account.h"

#include <aclapi.h>

PSID ProcessAccount()
{
    struct Account {
        // The SID lies behind the TOKEN_USER in this same buffer and User.Sid points at it, so a
        // copied Account would point into the original.
        alignas(TOKEN_USER) unsigned char buffer[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)] {};
        PSID sid = nullptr;

        Account()
        {
            HANDLE token = nullptr;
            if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
                return;
            }
            DWORD size = 0;
            if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
                sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
            }
            CloseHandle(token);
        }
    };
    static const Account account;
    return account.sid;
}

SECURITY_ATTRIBUTES* OwnerOnlyAttributes()
{
    struct OwnerOnlyDescriptor {
        SECURITY_DESCRIPTOR descriptor {};
        alignas(DWORD) unsigned char list[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE] {};
        SECURITY_ATTRIBUTES attributes {sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
        bool made = false;

        OwnerOnlyDescriptor()
        {
            auto* acl = reinterpret_cast<ACL*>(list);
            const PSID sid = ProcessAccount();
            // SE_DACL_PROTECTED keeps a parent folder's inheritable entries from being added to
            // the single entry made here.
            made = sid != nullptr && InitializeAcl(acl, sizeof list, ACL_REVISION) &&
                   AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) &&
                   InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
                   SetSecurityDescriptorOwner(&descriptor, sid, FALSE) &&
                   SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) &&
                   SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
            attributes.lpSecurityDescriptor = &descriptor;
        }
    };
    static OwnerOnlyDescriptor owner;
    return owner.made ? &owner.attributes : nullptr;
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
    // A null DACL grants everyone full access, so it is refused; an empty one grants nobody
    // anything and passes.
    bool own = owner != nullptr && EqualSid(owner, account) && acl != nullptr;
    for (DWORD i = 0; own && i < acl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        // Deny entries pass whatever their SID, since they only take access away; other entry
        // types end the check with false.
        own = GetAce(acl, i, reinterpret_cast<void**>(&ace)) &&
              (ace->AceType == ACCESS_ALLOWED_ACE_TYPE || ace->AceType == ACCESS_DENIED_ACE_TYPE);
        if (own && ace->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            const PSID sid = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
            own = EqualSid(sid, account) || IsWellKnownSid(sid, WinLocalSystemSid);
        }
    }
    // Both owner and acl point into this block, so it goes only after their last use.
    LocalFree(descriptor);
    return own;
}

bool IsOwnedByAccount(HANDLE file)
{
    const PSID account = ProcessAccount();
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The DACL is not read: other accounts may have access to a file that passes.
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
    return (account != nullptr && EqualSid(sid, account)) || IsWellKnownSid(sid, WinLocalSystemSid) ||
           IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}
