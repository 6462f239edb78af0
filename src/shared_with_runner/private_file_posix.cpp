#include "private_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


namespace {

bool IsOwnPlainFile(const struct stat& info)
{
    return S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == geteuid();
}

bool IsOwnerOnly(const struct stat& info)
{
    return (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Makes the open file readable by its owner only, and reads the mode back:
// a volume that ignores modes (a share mounted with fixed modes, a FAT
// stick) answers the change with success and keeps the file open to others.
bool MakeOwnerOnly(int fd, struct stat& info)
{
    if ((info.st_mode & 07777) == (S_IRUSR | S_IWUSR)) {
        return true;
    }
    return fchmod(fd, S_IRUSR | S_IWUSR) == 0 && fstat(fd, &info) == 0 && IsOwnerOnly(info);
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
    ready = ready && MakeOwnerOnly(fd, info);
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

void WipePlainFile(const char* name)
{
    const int fd = open(name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat info {};
    if (fstat(fd, &info) == 0 && IsOwnPlainFile(info) && info.st_size != 0) {
        // Zeros over every byte, on disk, before the file is emptied: what
        // an emptied file held may otherwise stay readable on the device.
        static const char zeros[4096] = {};
        bool wiped = true;
        for (off_t at = 0; wiped && at < info.st_size; at += static_cast<off_t>(sizeof zeros)) {
            const off_t left = info.st_size - at;
            const auto count = static_cast<std::size_t>(left < static_cast<off_t>(sizeof zeros) ? left : sizeof zeros);
            wiped = pwrite(fd, zeros, count, at) == static_cast<ssize_t>(count);
        }
        (void)fdatasync(fd);
        (void)ftruncate(fd, 0);
    }
    close(fd);
}

bool NameIsFree(const char* name)
{
    struct stat info {};
    return lstat(name, &info) != 0 && errno == ENOENT;
}

void* HoldSecretFile(const char*)
{
    return nullptr;
}

void ReleaseSecretFile(void*) {}

void* MakeHeldEmptyFile(const char*)
{
    return nullptr;
}
