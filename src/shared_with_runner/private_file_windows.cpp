#include "private_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "windows_account.h"
#include "windows_opened_name.h"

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

// CreateFileA, with held names waited out. The handle is not inheritable: a
// process that the host starts meanwhile gets none of these files. existed
// tells whether the file stood at the name before this open.
HANDLE OpenWithRetry(const char* name, DWORD access, DWORD share, DWORD disposition, bool creates, bool& existed)
{
    SECURITY_ATTRIBUTES* security = nullptr;
    if (creates) {
        security = OwnerOnlyAttributes();
        if (security == nullptr) {
            return INVALID_HANDLE_VALUE;
        }
    }
    // FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link itself, not what it
    // points to, so that it can be refused. Wine follows a Unix link all the
    // same, and would create the file that one pointing nowhere names: a
    // file that may exist is first created new (which nothing at the name
    // lets through), and only then opened as it stands, never created there.
    RetryPauses pauses;
    for (;;) {
        DWORD tried = disposition == OPEN_ALWAYS ? CREATE_NEW : disposition;
        HANDLE handle = CreateFileA(name, access, share, security, tried,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        DWORD error = GetLastError();
        if (handle == INVALID_HANDLE_VALUE && disposition == OPEN_ALWAYS && error == ERROR_FILE_EXISTS) {
            tried = OPEN_EXISTING;
            handle = CreateFileA(name, access, share, nullptr, tried,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            error = GetLastError();
        }
        if (handle != INVALID_HANDLE_VALUE) {
            existed = tried == OPEN_EXISTING;
            return handle;
        }
        if (!pauses.PauseAfterOpen(name, error)) {
            return handle;
        }
    }
}

// A handle that may be used as a plain file: on disk, no directory, no
// reparse point (a symbolic link or junction opened itself), one name only.
// The two queries read what the file's own record holds (GetFileInformation-
// ByHandle would ask for the volume too, which costs far more under Wine).
// Under Wine a Unix link at the name opens as what it points to, and passes
// all of these: where the file was not created by the open, the caller asks
// IsOpenedAtName too.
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

std::FILE* OpenPrivateFile(const char* name, PrivateFileMode mode)
{
    // A file that may exist already is shared for reading, writing and
    // removal while it is open (the library and the runner both write the
    // diagnostics file, which the call holds: HoldEmptyWorkFile); a new one
    // is read by nobody while it is written, and shared only so that it can
    // be held (HoldSecretFile) before it is closed.
    // A file that this open creates is its owner's alone; one that stood
    // there is used only when it is so too: another account may add files
    // to the folder, and one that it made at the name, open to itself, is
    // never written. A new file that carries a secret has its descriptor
    // read back: a volume that dropped it gets no secret. (The folder rule
    // has made sure the volume keeps access lists; every other new file is
    // taken as made.)
    const bool createNew = mode == PrivateFileMode::CreateNew;
    bool existed = false;
    HANDLE handle = OpenWithRetry(name, GENERIC_WRITE | READ_CONTROL,
                                  createNew ? FILE_SHARE_WRITE | FILE_SHARE_DELETE
                                            : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  createNew ? CREATE_NEW : OPEN_ALWAYS, true, existed);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    LARGE_INTEGER size {};
    bool ready = IsPlainFile(handle, size) && (!existed || IsOpenedAtName(handle, name)) &&
                 (!(existed || createNew) || IsOwnedByAccountAlone(handle));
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
    // Read by nobody else while it is read. Writing and removal are shared,
    // as a held secret file (HoldSecretFile) needs. What is read is the
    // file this call or its run wrote: every file at a working name was
    // written through OpenPrivateFile, which refuses one that another
    // account put there, and in a folder that qualifies nobody else can
    // remove or rename the caller's files to put another in their place.
    bool existed = true;
    HANDLE handle =
        OpenWithRetry(name, GENERIC_READ, FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, false, existed);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    LARGE_INTEGER size {};
    if (!IsPlainFile(handle, size) || !IsOpenedAtName(handle, name)) {
        CloseHandle(handle);
        return nullptr;
    }
    return StreamOnHandle(handle, _O_RDONLY | _O_BINARY, "rb");
}

namespace {

// A file of this account's that was made read-only (by a copy, a backup
// tool) refuses its removal with access denied, as one pending deletion
// does: its attribute is taken off, so that it can go. True when it was.
bool ClearReadOnly(const char* name)
{
    const DWORD attributes = GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return false;
    }
    HANDLE handle = CreateFileA(name, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool own = IsOpenedAtName(handle, name) && IsOwnedByAccount(handle);
    CloseHandle(handle);
    // By name, which needs no handle with rights to the file: in a folder
    // that qualifies nobody else can put another file there meanwhile.
    const DWORD writable = attributes & ~FILE_ATTRIBUTE_READONLY;
    const bool cleared = own && SetFileAttributesA(name, writable != 0 ? writable : FILE_ATTRIBUTE_NORMAL);
    return cleared;
}

// Why a removal left the file: the handle was not the file at the name
// (under Wine, what a Unix link there points to).
constexpr DWORD kNotAtTheName = ERROR_CANT_RESOLVE_FILENAME;

// Opens the name for deletion, sharing it as share says, and has the file
// go once its last handle is closed: ERROR_SUCCESS, or why not. Windows
// refuses a read-only file here with access denied.
DWORD RemoveThroughHandle(const char* name, DWORD share)
{
    HANDLE handle = CreateFileA(name, DELETE, share, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    FILE_DISPOSITION_INFO remove {TRUE};
    DWORD error = kNotAtTheName;
    if (IsOpenedAtName(handle, name)) {
        error = SetFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove) ? ERROR_SUCCESS
                                                                                                 : GetLastError();
    }
    CloseHandle(handle);
    return error;
}

}  // namespace

bool RemovePlainFile(const char* name)
{
    // First the name is opened for deletion shared with nobody: that open
    // succeeds only while no other process holds the file, and then the file
    // goes with this handle, so the name is free once it is closed, with no
    // second look. A file that another process holds is opened for deletion
    // sharing everything, and its name is waited for: it stays until that
    // process lets go. Both open a file, or a link itself, never what the
    // link points to, and never a directory; what a Unix link points to,
    // which Wine opens in its place, is left as it is, and so is the link.
    RetryPauses pauses;
    bool madeWritable = false;
    for (;;) {
        DWORD error = RemoveThroughHandle(name, 0);
        if (error == ERROR_SUCCESS) {
            return true;
        }
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
            error = RemoveThroughHandle(name, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        }
        if (error == ERROR_ACCESS_DENIED && !madeWritable && ClearReadOnly(name)) {
            madeWritable = true;
            continue;
        }
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return true;
        }
        if (error == kNotAtTheName) {
            return false;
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

namespace {

// Zeros over every byte of the open file, then the file emptied: a process
// that holds the file (a scanner, a sync agent) and keeps it from going
// reads nothing of what it held. Written through to the disk where the
// emptied file stays there.
void Wipe(HANDLE handle, LONGLONG size, bool stays)
{
    static const char zeros[4096] = {};
    const LARGE_INTEGER start {};
    bool wiped = SetFilePointerEx(handle, start, nullptr, FILE_BEGIN);
    for (LONGLONG left = size; wiped && left > 0;) {
        const DWORD count = left < static_cast<LONGLONG>(sizeof zeros) ? static_cast<DWORD>(left) : sizeof zeros;
        DWORD written = 0;
        wiped = WriteFile(handle, zeros, count, &written, nullptr) && written == count;
        left -= count;
    }
    if (stays) {
        FlushFileBuffers(handle);
    }
    if (SetFilePointerEx(handle, start, nullptr, FILE_BEGIN)) {
        SetEndOfFile(handle);
    }
}

}  // namespace

void WipePlainFile(const char* name)
{
    HANDLE handle =
        CreateFileA(name, GENERIC_WRITE | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return;
    }
    LARGE_INTEGER size {};
    if (IsPlainFile(handle, size) && IsOpenedAtName(handle, name) && size.QuadPart != 0 &&
        IsOwnedByAccountAlone(handle)) {
        Wipe(handle, size.QuadPart, true);
    }
    CloseHandle(handle);
}

void* HoldSecretFile(const char* name)
{
    // Every sharing allowed to the others, and the rights to write and
    // remove kept: Windows then lets another open only if it shares both.
    HANDLE handle = CreateFileA(name, GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return handle != INVALID_HANDLE_VALUE ? handle : nullptr;
}

void* MakeHeldEmptyFile(const char* name)
{
    std::FILE* file = OpenPrivateFile(name, PrivateFileMode::CreateNew);
    if (file == nullptr) {
        return nullptr;
    }
    void* hold = HoldSecretFile(name);
    std::fclose(file);
    return hold;
}

void ReleaseSecretFile(void* hold)
{
    if (hold == nullptr) {
        return;
    }
    LARGE_INTEGER size {};
    if (GetFileSizeEx(hold, &size)) {
        Wipe(hold, size.QuadPart, false);
    }
    FILE_DISPOSITION_INFO remove {TRUE};
    SetFileInformationByHandle(hold, FileDispositionInfo, &remove, sizeof remove);
    CloseHandle(hold);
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
