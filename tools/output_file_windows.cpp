#include "output_file_platform.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "file_holders.h"
#include "file_names.h"
#include "windows_account.h"

namespace {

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

// The errno of a failed CreateFileW.
int ErrnoOf(DWORD error)
{
    return error == ERROR_FILE_EXISTS ? EEXIST : error == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
}

}  // namespace

namespace output_platform {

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

// Windows makes no unnamed file: each new file has a name from the start.
int OpenUnnamed(const std::string& /*folder*/, bool /*secret*/)
{
    errno = EOPNOTSUPP;
    return -1;
}

// Opened without sharing: while it is open, another run cannot remove it
// (RemoveAbandonedNewFiles). A killed run leaves it, closed, for a later run.
int OpenNamed(const std::string& name, bool secret)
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
        errno = ErrnoOf(GetLastError());
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        CloseHandle(file);
    }
    return fd;
}

long WriteSome(int fd, const unsigned char* data, std::size_t length)
{
    const unsigned int chunk = length > 65536 ? 65536u : static_cast<unsigned int>(length);
    return _write(fd, data, chunk);
}

int Flush(int fd)
{
    return _commit(fd);
}

void Discard(int fd, const std::string& name)
{
    if (fd >= 0) {
        _close(fd);
    }
    if (!name.empty()) {
        DeleteFileW(WideName(name).c_str());
    }
}

// A fresh file made to be deleted when it is closed, closed at once: the
// folder takes new files, and nothing stays, not even when the run is
// killed (Windows closes its handles).
int CheckFolderTakesNewFile(const std::string& folder)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        HANDLE file = CreateFileW(WideName(FreshNewFileName(folder)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return 0;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) {
            return ErrnoOf(GetLastError());
        }
    }
    return EEXIST;
}

namespace {

// A file of this account that no run has open (a run holds its new file
// without sharing), regular and with one name: a killed run left it. It is
// deleted through the handle that checked it.
void RemoveIfAbandoned(const std::string& name)
{
    HANDLE file = CreateFileW(WideName(name).c_str(), DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    BY_HANDLE_FILE_INFORMATION information {};
    FILE_DISPOSITION_INFO disposition {TRUE};
    if (GetFileInformationByHandle(file, &information) &&
        (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
        information.nNumberOfLinks == 1 && IsOwnedByAccount(file)) {
        SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
    }
    CloseHandle(file);
}

}  // namespace

void RemoveAbandonedNewFiles(const std::string& folder)
{
    const std::filesystem::path base = PathOfName(folder);
    std::vector<std::string> names;
    WIN32_FIND_DATAW found {};
    HANDLE search = FindFirstFileW(WideName(NameOfPath(base / ".trn46ce-*.tmp")).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const std::string name = Utf8Name(found.cFileName);
        if (IsNewFileName(name.c_str())) {
            names.push_back(NameOfPath(base / PathOfName(name)));
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    for (const std::string& name : names) {
        RemoveIfAbandoned(name);
    }
}

// Closes the new file and renames it over the target. Where Windows knows
// no POSIX rename, a plain one; where another program holds the target
// without sharing it for deletion, Windows refuses both, and the message
// names that program when the Restart Manager tells.
std::string PutInPlace(int fd, const std::string& from, const std::string& /*spare*/, const std::string& target)
{
    if (_close(fd) != 0) {
        return std::strerror(errno);
    }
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

}  // namespace output_platform
