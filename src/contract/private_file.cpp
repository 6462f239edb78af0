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

// A handle that may be used as a plain file: on disk, no directory, no
// reparse point (a symbolic link or junction opened itself), one name only.
bool IsPlainFile(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info)
{
    return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
           info.nNumberOfLinks == 1;
}

// A C stream on the handle, or null with the handle closed.
std::FILE* StreamOnHandle(HANDLE handle, int flags, const char* mode)
{
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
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
    // FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link itself, not what it
    // points to, so that it can be refused. A file that may exist already is
    // shared for reading and writing while it is open (the library and the
    // runner both write the diagnostics file); a new one with nobody.
    const bool createNew = mode == PrivateFileMode::CreateNew;
    HANDLE handle = CreateFileA(name, GENERIC_WRITE, createNew ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                createNew ? CREATE_NEW : OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info {};
    bool ready = IsPlainFile(handle, info);
    const bool append = mode == PrivateFileMode::Append;
    const bool holdsData = info.nFileSizeLow != 0 || info.nFileSizeHigh != 0;
    ready = ready && (append || !holdsData || SetEndOfFile(handle));
    if (!ready) {
        CloseHandle(handle);
        return nullptr;
    }
    return StreamOnHandle(handle, _O_WRONLY | _O_BINARY | (append ? _O_APPEND : 0), append ? "ab" : "wb");
}

std::FILE* OpenPlainFileForReading(const char* name)
{
    HANDLE handle = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info {};
    if (!IsPlainFile(handle, info)) {
        CloseHandle(handle);
        return nullptr;
    }
    return StreamOnHandle(handle, _O_RDONLY | _O_BINARY, "rb");
}

bool RemovePlainFile(const char* name)
{
    const DWORD attributes = GetFileAttributesA(name);
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
        DeleteFileA(name);
    }
    return NameIsFree(name);
}

void EmptyPlainFile(const char* name)
{
    HANDLE handle = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return;
    }
    BY_HANDLE_FILE_INFORMATION info {};
    if (IsPlainFile(handle, info)) {
        SetEndOfFile(handle);
    }
    CloseHandle(handle);
}

bool NameIsFree(const char* name)
{
    // A file whose removal waits for a handle that another process holds
    // keeps its name until then: that reads as access denied, not as no file.
    if (GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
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
