#include "output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <list>
#include <random>

#include "command_line.h"
#include "file_names.h"
#include "stop_signals.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <vector>

#include "file_holders.h"
#include "windows_account.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
#endif

namespace {

bool IsStandardOutput(const std::string& target)
{
    return target == "-";
}

// Whether two names stand for one file: the same path once made absolute
// and its links resolved (also for files that do not exist yet), or the same
// device and inode (on Windows, volume and file index).
bool SameFile(const std::string& one, const std::string& other)
{
    std::error_code failure;
    if (one == other || std::filesystem::equivalent(PathOfName(one), PathOfName(other), failure)) {
        return true;
    }
    const auto resolved = [&failure](const std::string& name) {
        const std::filesystem::path absolute = std::filesystem::absolute(PathOfName(name), failure);
        return failure ? absolute : std::filesystem::weakly_canonical(absolute, failure);
    };
    const std::filesystem::path first = resolved(one);
    if (failure) {
        return false;
    }
    const std::filesystem::path second = resolved(other);
    return !failure && first == second;
}

#if defined(_WIN32)

// Whether the target is the file behind standard input; not checked here.
bool IsStandardInputFile(const std::string& /*target*/)
{
    return false;
}

// Whether the target names the standard output under another name.
bool NamesStandardOutput(const std::string& target)
{
    return target == "CON" || target == "CONOUT$";
}

// What stands at the target when it is something other than a regular
// file, else an empty string (also when there is nothing).
std::string WhatIsNotARegularFile(const std::string& target)
{
    const DWORD attributes = GetFileAttributesW(WideName(target).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return {};
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return "a link (a reparse point)";
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return "a folder";
    }
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        return "a device";
    }
    return {};
}

// Why the file at the target could not be replaced, else an empty string.
// Not told beforehand on Windows: a target it will not replace (read-only,
// held by another program) is refused when the text is put in its place.
std::string WhyNotReplaceable(const std::string& /*target*/)
{
    return {};
}

int OpenNew(const std::string& name, bool secret)
{
    // A new file takes the access rights of its folder; one that holds a
    // private key lets its owner's account alone in, and keeps that when it
    // is renamed over the target.
    SECURITY_ATTRIBUTES* ownerOnly = nullptr;
    if (secret) {
        ownerOnly = OwnerOnlyAttributes();
        if (ownerOnly == nullptr) {
            errno = EACCES;
            return -1;
        }
    }
    HANDLE file =
        CreateFileW(WideName(name).c_str(), GENERIC_WRITE, 0, ownerOnly, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        errno = error == ERROR_FILE_EXISTS ? EEXIST : error == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        CloseHandle(file);
    }
    return fd;
}

int WriteSome(int fd, const unsigned char* data, std::size_t length)
{
    const unsigned int chunk = length > 65536 ? 65536u : static_cast<unsigned int>(length);
    return _write(fd, data, chunk);
}

int Flush(int fd)
{
    return _commit(fd);
}

int CloseFile(int fd)
{
    return _close(fd);
}

// FILE_RENAME_INFO as Windows 10 1607 reads it, with flags in place of
// ReplaceIfExists, and the values of that version's headers (this program
// is built for Vista, whose headers lack them).
struct RenameInfoEx {
    DWORD flags;
    HANDLE rootDirectory;
    DWORD fileNameLength;
    WCHAR fileName[1];
};
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

// Renames the new file over the target with POSIX semantics (Windows 10
// 1607 and later): the name is replaced even while another program has the
// old file open, shared for deletion, and that program goes on reading the
// old text. The new file stands in the target's folder, so the target's own
// file name is the new name.
bool ReplaceKeepingReaders(const std::string& from, const std::string& target)
{
    HANDLE file = CreateFileW(WideName(from).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const std::wstring name = WideName(NameOfPath(PathOfName(target).filename()));
    std::vector<unsigned char> buffer(sizeof(RenameInfoEx) + name.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<RenameInfoEx*>(buffer.data());
    rename->flags = kRenameReplaceIfExists | kRenamePosixSemantics;
    rename->rootDirectory = nullptr;
    rename->fileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(rename->fileName, name.data(), rename->fileNameLength);
    const BOOL renamed =
        SetFileInformationByHandle(file, kFileRenameInfoEx, rename, static_cast<DWORD>(buffer.size()));
    CloseHandle(file);
    return renamed != FALSE;
}

// Puts the new file in the target's place; an empty string or why not.
// Where Windows knows no POSIX rename, a plain one; where another program
// holds the target without sharing it for deletion, Windows refuses both,
// and the message names that program when the Restart Manager tells.
std::string Replace(const std::string& from, const std::string& target)
{
    if (ReplaceKeepingReaders(from, target) ||
        MoveFileExW(WideName(from).c_str(), WideName(target).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return {};
    }
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) {
        return "Windows error " + std::to_string(error);
    }
    if (const std::string holders = ProgramsHoldingFile(target); !holders.empty()) {
        return "it is open in " + holders + "; close it there and run again. The old file is kept.";
    }
    return "Windows refused it (error " + std::to_string(error) +
           "): another program may have it open without sharing it for deletion, or it may not be replaced. "
           "The old file is kept.";
}

#else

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

ssize_t WriteSome(int fd, const unsigned char* data, std::size_t length)
{
    return write(fd, data, length);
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

#endif

// The new file of one output, removed when the object goes unless it was
// put in the target's place.
class NewFile {
public:
    NewFile() = default;
    ~NewFile()
    {
        if (!name_.empty()) {
            std::error_code ignored;
            std::filesystem::remove(PathOfName(name_), ignored);
        }
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Makes a new file under a fresh name in the target's folder, writes the
    // text to it in full and closes it. An empty string or the message.
    std::string Write(const Output& output)
    {
        const std::filesystem::path folder = PathOfName(output.target).parent_path();
        std::random_device random;
        int fd = -1;
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, ".trn46ce-%08x.tmp", static_cast<unsigned>(random()));
            const std::string name = NameOfPath(folder / suffix);
            fd = OpenNew(name, output.secret);
            if (fd >= 0) {
                name_ = name;
            } else if (errno != EEXIST) {
                break;
            }
        }
        if (fd < 0) {
            return "cannot write " + output.target + ": " + std::strerror(errno);
        }
        std::size_t done = 0;
        while (done < output.length && StopSignal() == 0) {
            const auto count = WriteSome(fd, output.data + done, output.length - done);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                break;
            }
            done += static_cast<std::size_t>(count);
        }
        const int writeError = errno;
        const bool flushed = done == output.length && Flush(fd) == 0;
        const int flushError = errno;
        const bool closed = CloseFile(fd) == 0;
        if (!flushed || !closed) {
            return "cannot write " + output.target + ": " +
                   std::strerror(done < output.length ? writeError : !flushed ? flushError : errno);
        }
        return {};
    }

    // Renames the new file over the target.
    std::string PutInPlace(const std::string& target)
    {
        if (std::string why = Replace(name_, target); !why.empty()) {
            return "cannot replace " + target + ": " + why;
        }
        name_.clear();
        return {};
    }

private:
    std::string name_;
};

// Refuses a target that exists and is not a regular file.
std::string CheckRegularFile(const std::string& target)
{
    if (const std::string what = WhatIsNotARegularFile(target); !what.empty()) {
        return "will not write " + target + ": it is " + what + ", not a regular file" +
               (NamesStandardOutput(target) ? " (use - for standard output)" : "");
    }
    return {};
}

}  // namespace

std::string CheckTargetsWritable(const std::vector<NamedTarget>& targets)
{
    for (const NamedTarget& target : targets) {
        if (target.target == nullptr || IsStandardOutput(target.target)) {
            continue;
        }
        if (std::string problem = CheckRegularFile(target.target); !problem.empty()) {
            return problem;
        }
        if (std::string why = WhyNotReplaceable(target.target); !why.empty()) {
            return "cannot replace " + std::string(target.target) + ": " + why;
        }
        // An empty new file beside the target, removed at once: the folder
        // is there and takes new files.
        NewFile probe;
        if (std::string problem = probe.Write({target.target, nullptr, 0, false}); !problem.empty()) {
            return problem;
        }
    }
    return {};
}

std::string WriteOutputs(const std::vector<Output>& outputs)
{
    for (const Output& output : outputs) {
        if (IsStandardOutput(output.target)) {
            continue;
        }
        if (std::string problem = CheckRegularFile(output.target); !problem.empty()) {
            return problem;
        }
    }
    std::list<NewFile> files;  // one per output that is no standard output, in order
    for (const Output& output : outputs) {
        if (!IsStandardOutput(output.target)) {
            if (std::string problem = files.emplace_back().Write(output); !problem.empty()) {
                return problem;
            }
        }
    }
    if (StopSignal() != 0) {
        return "stopped";
    }
    auto file = files.begin();
    for (const Output& output : outputs) {
        if (!IsStandardOutput(output.target)) {
            if (std::string problem = (file++)->PutInPlace(output.target); !problem.empty()) {
                return problem;
            }
        } else if (std::fwrite(output.data, 1, output.length, stdout) != output.length || std::fflush(stdout) != 0) {
            return "cannot write standard output";
        }
    }
    return {};
}

std::string CheckTargetsApart(const char* input, const std::vector<NamedTarget>& targets)
{
    for (auto target = targets.begin(); target != targets.end(); ++target) {
        if (target->target == nullptr || IsStandardOutput(target->target)) {
            continue;
        }
        if (IsStandardStream(input) ? IsStandardInputFile(target->target) : SameFile(input, target->target)) {
            return "will not write " + std::string(target->target) + ": it is the input file" +
                   (IsStandardStream(input) ? " on standard input" : "") + ", which it would replace";
        }
        for (auto other = targets.begin(); other != target; ++other) {
            if (other->target != nullptr && !IsStandardOutput(other->target) &&
                SameFile(other->target, target->target)) {
                return std::string(other->option) + " " + other->target + " and " + target->option + " " +
                       target->target + " are the same file: give each output its own";
            }
        }
    }
    return {};
}
