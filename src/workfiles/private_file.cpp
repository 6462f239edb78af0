#include "private_file.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#if defined(_WIN32)

std::FILE* OpenPrivateFile(const char* name, PrivateFileMode mode)
{
    // FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link itself, not what it
    // points to, so that it can be refused. Other opens of the file for
    // reading or writing are not refused while it is open.
    HANDLE handle = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info {};
    bool ready = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
                 (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
                 info.nNumberOfLinks == 1;
    const bool holdsData = info.nFileSizeLow != 0 || info.nFileSizeHigh != 0;
    ready = ready && (mode == PrivateFileMode::Append || !holdsData || SetEndOfFile(handle));
    const int flags = _O_WRONLY | _O_BINARY | (mode == PrivateFileMode::Append ? _O_APPEND : 0);
    const int fd = ready ? _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags) : -1;
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, mode == PrivateFileMode::Append ? "ab" : "wb");
    if (stream == nullptr) {
        _close(fd);
    }
    return stream;
}

std::FILE* OpenPlainFileForReading(const char* name)
{
    return std::fopen(name, "rb");
}

#else

std::FILE* OpenPrivateFile(const char* name, PrivateFileMode mode)
{
    // No O_TRUNC here: a file is emptied only once it is known to be a plain
    // file of its own. O_NONBLOCK keeps a pipe at the name from holding the
    // call; on the plain file that is then required it changes nothing.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if (mode == PrivateFileMode::Append) {
        flags |= O_APPEND;
    }
    const int fd = open(name, flags, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    bool ready = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == geteuid();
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
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    std::FILE* stream = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? fdopen(fd, "rb") : nullptr;
    if (stream == nullptr) {
        close(fd);
    }
    return stream;
}

#endif
