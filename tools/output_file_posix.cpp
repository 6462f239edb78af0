#include "output_file_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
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

// O_NOFOLLOW and O_EXCL: only a file this call makes is ever written.
int OpenNew(const std::string& name, bool secret)
{
    const mode_t mode = secret ? S_IRUSR | S_IWUSR : S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;
    return open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

long WriteSome(int fd, const unsigned char* data, std::size_t length)
{
    return static_cast<long>(write(fd, data, length));
}

int Flush(int fd)
{
    return fsync(fd);
}

int CloseFile(int fd)
{
    return close(fd);
}

// rename replaces the name itself: a link put there meanwhile is replaced,
// not followed.
std::string Replace(const std::string& from, const std::string& target)
{
    if (std::rename(from.c_str(), target.c_str()) == 0) {
        return {};
    }
    return std::strerror(errno);
}

}  // namespace output_platform
