#include "private_file.h"

#if defined(_WIN32)
#include <share.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#if defined(_WIN32)

std::FILE* OpenPrivateFile(const char* name, PrivateFileMode mode)
{
    // Other opens of the file, for reading or writing, are not refused while
    // it is open.
    return _fsopen(name, mode == PrivateFileMode::Append ? "ab" : "wb", _SH_DENYNO);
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
    const bool plainFile = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
    const bool ready = plainFile && fchmod(fd, S_IRUSR | S_IWUSR) == 0 &&
                       (mode == PrivateFileMode::Append || ftruncate(fd, 0) == 0);
    std::FILE* stream = ready ? fdopen(fd, mode == PrivateFileMode::Append ? "ab" : "wb") : nullptr;
    if (stream == nullptr) {
        close(fd);
    }
    return stream;
}

#endif
