#include "private_file.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#if defined(_WIN32)

namespace {

// A virus scanner or the search indexer opens a new file as soon as it
// appears, with every sharing allowed, and holds it for a moment. Meanwhile
// Windows refuses to open the file without sharing, to remove it, or, once
// it is removed, to create its name again (the removal waits for the last
// handle). Such a refusal is waited out for a short bounded time, in growing
// pauses: 1, 2, 4, ... 64 ms, then 64 ms each, about half a second in all.
// Only the wait is added: each attempt is the same open, with the same
// checks.
constexpr DWORD kFirstPauseMs = 1;
constexpr DWORD kLongestPauseMs = 64;
constexpr DWORD kMostPausedMs = 450;

// What stands at a name that was refused.
enum class NameState {
    Free,   // nothing
    Held,   // a file that another process holds, or whose removal waits for its handle
    Other,  // a directory, a link, or what cannot be looked at
};

NameState StateOfName(const char* name)
{
    const DWORD attributes = GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return NameState::Free;
        }
        // Windows answers access denied for a name pending deletion.
        return error == ERROR_ACCESS_DENIED ? NameState::Held : NameState::Other;
    }
    // Wine still shows a file pending deletion as the file it was.
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 ? NameState::Held
                                                                                         : NameState::Other;
}

class RetryPauses {
public:
    // Whether to try again after a refusal: pauses while the name is held,
    // for as long as the time allows.
    bool PauseWhile(NameState state)
    {
        if (state != NameState::Held || paused_ >= kMostPausedMs) {
            return false;
        }
        Sleep(pause_);
        paused_ += pause_;
        pause_ = pause_ * 2 < kLongestPauseMs ? pause_ * 2 : kLongestPauseMs;
        return true;
    }

    // After a refused open: a sharing or lock violation is another process's
    // handle; access denied is one only where a file stands at the name (a
    // removal pending), and where the name has just become free the open is
    // tried once more at once. Anything else is final.
    bool PauseAfterOpen(const char* name, DWORD error)
    {
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
            return PauseWhile(NameState::Held);
        }
        if (error != ERROR_ACCESS_DENIED) {
            return false;
        }
        const NameState state = StateOfName(name);
        if (state == NameState::Free && !triedFree_) {
            triedFree_ = true;
            return true;
        }
        return PauseWhile(state);
    }

private:
    DWORD pause_ = kFirstPauseMs;
    DWORD paused_ = 0;
    bool triedFree_ = false;
};

// The Windows form of mode 0600: a security descriptor whose access list
// grants everything to this process's account and nothing to anyone else,
// and takes nothing from the folder (protected); the account that creates
// the file owns it. Made once per process; null when the account cannot be
// found, and then no file is created.
SECURITY_ATTRIBUTES* OwnerOnly()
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
            made = sid != nullptr && InitializeAcl(acl, sizeof list, ACL_REVISION) &&
                   AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) &&
                   InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
                   SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) &&
                   SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
            attributes.lpSecurityDescriptor = &descriptor;
        }
    };
    static OwnerOnlyDescriptor owner;
    return owner.made ? &owner.attributes : nullptr;
}

// CreateFileA, with held names waited out. The handle is not inheritable: a
// process that the host starts meanwhile gets none of these files.
HANDLE OpenWithRetry(const char* name, DWORD access, DWORD share, DWORD disposition, bool creates)
{
    SECURITY_ATTRIBUTES* security = nullptr;
    if (creates) {
        security = OwnerOnly();
        if (security == nullptr) {
            return INVALID_HANDLE_VALUE;
        }
    }
    // FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link itself, not what it
    // points to, so that it can be refused.
    RetryPauses pauses;
    for (;;) {
        HANDLE handle = CreateFileA(name, access, share, security, disposition,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle != INVALID_HANDLE_VALUE || !pauses.PauseAfterOpen(name, GetLastError())) {
            return handle;
        }
    }
}

// A handle that may be used as a plain file: on disk, no directory, no
// reparse point (a symbolic link or junction opened itself), one name only.
// The two queries read what the file's own record holds (GetFileInformation-
// ByHandle would ask for the volume too, which costs far more under Wine).
bool IsPlainFile(HANDLE handle, LARGE_INTEGER& size)
{
    FILE_STANDARD_INFO standard {};
    FILE_BASIC_INFO basic {};
    const bool plain = GetFileType(handle) == FILE_TYPE_DISK &&
                       GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) &&
                       !standard.Directory && standard.NumberOfLinks == 1 &&
                       GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
                       (basic.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
    size = standard.EndOfFile;
    return plain;
}

// A C stream on the handle, or null with the handle closed. The descriptor
// is not inherited either (the CRT's "N").
std::FILE* StreamOnHandle(HANDLE handle, int flags, const char* mode)
{
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_NOINHERIT);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, mode);
    if (stream == nullptr) {
        _close(fd);
    }
    return stream;
}

}  // namespace

void* ProcessAccount()
{
    struct Account {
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

std::FILE* OpenPrivateFile(const char* name, PrivateFileMode mode)
{
    // A file that may exist already is shared for reading and writing while
    // it is open (the library and the runner both write the diagnostics
    // file); a new one with nobody. A file that this open creates is its
    // owner's alone; one that stood there keeps its own rights.
    const bool createNew = mode == PrivateFileMode::CreateNew;
    HANDLE handle = OpenWithRetry(name, GENERIC_WRITE, createNew ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  createNew ? CREATE_NEW : OPEN_ALWAYS, true);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    LARGE_INTEGER size {};
    bool ready = IsPlainFile(handle, size);
    const bool append = mode == PrivateFileMode::Append;
    ready = ready && (append || size.QuadPart == 0 || SetEndOfFile(handle));
    if (!ready) {
        CloseHandle(handle);
        return nullptr;
    }
    return StreamOnHandle(handle, _O_WRONLY | _O_BINARY | (append ? _O_APPEND : 0), append ? "ab" : "wb");
}

std::FILE* OpenPlainFileForReading(const char* name)
{
    // Shared with nobody while it is read: no other process reads along, and
    // none can hold it open for writing meanwhile.
    HANDLE handle = OpenWithRetry(name, GENERIC_READ, 0, OPEN_EXISTING, false);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    LARGE_INTEGER size {};
    if (!IsPlainFile(handle, size)) {
        CloseHandle(handle);
        return nullptr;
    }
    return StreamOnHandle(handle, _O_RDONLY | _O_BINARY, "rb");
}

bool RemovePlainFile(const char* name)
{
    // First the name is opened for deletion shared with nobody: that open
    // succeeds only while no other process holds the file, and then the file
    // goes with this handle, so the name is free once it is closed, with no
    // second look. A file that another process holds is removed with
    // DeleteFileA, which shares it, and its name is waited for: it stays
    // until that process lets go. Both open a file, or a link itself, never
    // what the link points to, and never a directory.
    RetryPauses pauses;
    for (;;) {
        HANDLE alone = CreateFileA(name, DELETE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (alone != INVALID_HANDLE_VALUE) {
            CloseHandle(alone);
            return true;
        }
        DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
            error = DeleteFileA(name) ? ERROR_SUCCESS : GetLastError();
        }
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return true;
        }
        const NameState state =
            error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? NameState::Held : StateOfName(name);
        if (state == NameState::Free) {
            return true;
        }
        if (!pauses.PauseWhile(state)) {
            return false;
        }
    }
}

void EmptyPlainFile(const char* name)
{
    HANDLE handle = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return;
    }
    LARGE_INTEGER size {};
    if (IsPlainFile(handle, size) && size.QuadPart != 0) {
        SetEndOfFile(handle);
    }
    CloseHandle(handle);
}

bool NameIsFree(const char* name)
{
    // A file whose removal waits for a handle that another process holds
    // keeps its name until then: that is waited out for a while.
    RetryPauses pauses;
    NameState state = StateOfName(name);
    while (state == NameState::Held && pauses.PauseWhile(state)) {
        state = StateOfName(name);
    }
    return state == NameState::Free;
}

#else

namespace {

bool IsOwnPlainFile(const struct stat& info)
{
    return S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == geteuid();
}

}  // namespace

std::FILE* OpenPrivateFile(const char* name, PrivateFileMode mode)
{
    // No O_TRUNC here: a file is emptied only once it is known to be a plain
    // file of its own. O_NONBLOCK keeps a pipe at the name from holding the
    // call; on the plain file that is then required it changes nothing.
    // O_EXCL refuses whatever stands at the name, a link included.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if (mode == PrivateFileMode::Append) {
        flags |= O_APPEND;
    } else if (mode == PrivateFileMode::CreateNew) {
        flags |= O_EXCL;
    }
    const int fd = open(name, flags, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    bool ready = fstat(fd, &info) == 0 && IsOwnPlainFile(info);
    // Then only what needs it is changed: a file that was just made is
    // already owner-only and empty, and emptying an empty file would make the
    // file system write it out at once when it is closed.
    ready = ready && ((info.st_mode & 07777) == (S_IRUSR | S_IWUSR) || fchmod(fd, S_IRUSR | S_IWUSR) == 0);
    ready = ready && (mode == PrivateFileMode::Append || info.st_size == 0 || ftruncate(fd, 0) == 0);
    std::FILE* stream = ready ? fdopen(fd, mode == PrivateFileMode::Append ? "ab" : "wb") : nullptr;
    if (stream == nullptr) {
        close(fd);
    }
    return stream;
}

std::FILE* OpenPlainFileForReading(const char* name)
{
    const int fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    // Only a plain file of this user's with one name is read: in a folder
    // that others may write, another account can rename a file of its own
    // to the name, or link one there, between its writing and its reading.
    struct stat info {};
    std::FILE* stream = fstat(fd, &info) == 0 && IsOwnPlainFile(info) ? fdopen(fd, "rb") : nullptr;
    if (stream == nullptr) {
        close(fd);
    }
    return stream;
}

bool RemovePlainFile(const char* name)
{
    struct stat info {};
    if (lstat(name, &info) != 0) {
        return errno == ENOENT;
    }
    // Whatever but a directory goes, so that nothing left at a name (a pipe,
    // a link: removed itself, never what it points to) keeps later calls
    // from working.
    return !S_ISDIR(info.st_mode) && unlink(name) == 0;
}

void EmptyPlainFile(const char* name)
{
    const int fd = open(name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat info {};
    if (fstat(fd, &info) == 0 && IsOwnPlainFile(info) && info.st_size != 0) {
        (void)ftruncate(fd, 0);
    }
    close(fd);
}

bool NameIsFree(const char* name)
{
    struct stat info {};
    return lstat(name, &info) != 0 && errno == ENOENT;
}

#endif
