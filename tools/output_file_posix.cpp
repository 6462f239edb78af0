#include "output_file_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "file_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

namespace output_platform {

// Whether the target is the file that standard input reads (der2pem - <IN).
bool IsStandardInputFile(const std::string& target)
{
    struct stat input {};
    struct stat named {};
    return fstat(STDIN_FILENO, &input) == 0 && S_ISREG(input.st_mode) && stat(target.c_str(), &named) == 0 &&
           named.st_dev == input.st_dev && named.st_ino == input.st_ino;
}

// Whether the target names the standard output under another name, such as
// /dev/stdout, or is what it writes to.
bool NamesStandardOutput(const std::string& target)
{
    if (target == "/dev/stdout" || target == "/dev/fd/1" || target == "/proc/self/fd/1") {
        return true;
    }
    struct stat output {};
    struct stat named {};
    return fstat(STDOUT_FILENO, &output) == 0 && stat(target.c_str(), &named) == 0 &&
           named.st_dev == output.st_dev && named.st_ino == output.st_ino;
}

std::string WhatIsNotARegularFile(const std::string& target)
{
    struct stat status {};
    if (lstat(target.c_str(), &status) != 0 || S_ISREG(status.st_mode)) {
        return {};
    }
    if (S_ISLNK(status.st_mode)) {
        return "a symbolic link";
    }
    if (S_ISDIR(status.st_mode)) {
        return "a folder";
    }
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) {
        return "a device";
    }
    if (S_ISFIFO(status.st_mode)) {
        return "a pipe";
    }
    return "a socket";
}

// Why the file at the target could not be replaced, else an empty string:
// an immutable or append-only file cannot be renamed over.
std::string WhyNotReplaceable(const std::string& target)
{
#if defined(__linux__)
    const int fd = open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    int flags = 0;
    const bool fixed = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
    close(fd);
    if (fixed) {
        return std::strerror(EPERM);
    }
#else
    (void)target;
#endif
    return {};
}

namespace {

mode_t ModeOf(bool secret)
{
    return secret ? S_IRUSR | S_IWUSR : S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;
}

// An unnamed file in the folder, or -1 with errno set: EOPNOTSUPP where the
// file system makes none (older kernels say EISDIR).
int OpenTemporary(const std::string& folder, mode_t mode)
{
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0 && errno == EISDIR) {
        errno = EOPNOTSUPP;
    }
    return fd;
}

// Gives the unnamed file a name. Linking by the descriptor itself needs a
// privilege; /proc/self/fd names it for anyone.
bool Link(int fd, const char* name)
{
    if (linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0) {
        return true;
    }
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, path, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0;
}

// Puts the unnamed file at the target: linked there when nothing stands at
// it; else linked at the spare name and renamed over the target, so that the
// target is replaced in one step (a link cannot replace a name). A kill
// between the two leaves the spare name, whole and locked until the process
// ends, for a later run to remove.
std::string LinkIn(int fd, const std::string& spare, const std::string& target)
{
    if (Link(fd, target.c_str())) {
        return {};
    }
    if (errno != EEXIST || !Link(fd, spare.c_str())) {
        return std::strerror(errno);
    }
    if (std::rename(spare.c_str(), target.c_str()) != 0) {
        const int error = errno;
        unlink(spare.c_str());
        return std::strerror(error);
    }
    return {};
}

bool SameFile(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Locks the new file for as long as it is open: a run that finds it
// unlocked knows that the run which made it has ended. Whether another
// process holds the lock (one that is about to remove it); where the file
// system keeps no locks, nobody can take it for an abandoned one either.
bool LockedByAnother(int fd)
{
    return flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

}  // namespace

int OpenUnnamed(const std::string& folder, bool secret)
{
    const int fd = OpenTemporary(folder, ModeOf(secret));
    if (fd >= 0) {
        LockedByAnother(fd);  // nobody else can reach a file without a name
    }
    return fd;
}

// O_NOFOLLOW and O_EXCL: only a file this call makes is ever written. Until
// it is locked, another run may take it for one a killed run left and
// remove it: a name that no longer leads to it is given up like a taken one.
int OpenNamed(const std::string& name, bool secret)
{
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, ModeOf(secret));
    if (fd < 0) {
        return -1;
    }
    struct stat opened {};
    struct stat named {};
    if (LockedByAnother(fd) || fstat(fd, &opened) != 0 || lstat(name.c_str(), &named) != 0 ||
        !SameFile(opened, named)) {
        close(fd);
        errno = EEXIST;
        return -1;
    }
    return fd;
}

long WriteSome(int fd, const unsigned char* data, std::size_t length)
{
    return static_cast<long>(write(fd, data, length));
}

int Flush(int fd)
{
    return fsync(fd);
}

// rename replaces the name itself: a link put there meanwhile is replaced,
// not followed.
std::string PutInPlace(int fd, const std::string& name, const std::string& spare, const std::string& target)
{
    std::string why;
    if (name.empty()) {
        why = LinkIn(fd, spare, target);
    } else if (std::rename(name.c_str(), target.c_str()) != 0) {
        why = std::strerror(errno);
    }
    close(fd);
    return why;
}

void Discard(int fd, const std::string& name)
{
    if (fd >= 0) {
        close(fd);
    }
    if (!name.empty()) {
        unlink(name.c_str());
    }
}

// An unnamed file, closed at once, shows that the folder takes new files;
// where the file system makes none, the folder's access is asked.
int CheckFolderTakesNewFile(const std::string& folder)
{
    const int fd = OpenTemporary(folder, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        close(fd);
        return 0;
    }
    if (errno != EOPNOTSUPP) {
        return errno;
    }
    return faccessat(AT_FDCWD, folder.empty() ? "." : folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// A file of this account that nobody holds locked: the run that made it has
// ended. It is removed only while this run holds it locked, and only when
// the name still leads to it.
void RemoveAbandonedNewFiles(const std::string& folder)
{
    DIR* entries = opendir(folder.empty() ? "." : folder.c_str());
    if (entries == nullptr) {
        return;
    }
    const int at = dirfd(entries);
    while (const dirent* entry = readdir(entries)) {
        if (!IsNewFileName(entry->d_name)) {
            continue;
        }
        const int fd = openat(at, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat opened {};
        struct stat named {};
        if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == geteuid() &&
            flock(fd, LOCK_EX | LOCK_NB) == 0 && fstatat(at, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(opened, named)) {
            unlinkat(at, entry->d_name, 0);
        }
        close(fd);
    }
    closedir(entries);
}

}  // namespace output_platform
