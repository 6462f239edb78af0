#include "windows_opened_name.h"

namespace {

// FILE_NAME_INFO with room for a path: the volume's own path of the open
// file, without the drive ("\folder\file").
struct OpenedPath {
    DWORD length;  // in bytes
    WCHAR path[kLongestOpenedPath];
};

bool PathOf(HANDLE file, OpenedPath& opened)
{
    return GetFileInformationByHandleEx(file, FileNameInfo, &opened, sizeof opened) &&
           opened.length % sizeof(WCHAR) == 0 && opened.length / sizeof(WCHAR) <= kLongestOpenedPath;
}

// The current folder's path, read for each current directory the process
// takes: opening the folder for every check would cost several times what
// the rest of a check does (under Wine, a quarter of a millisecond).
struct CurrentFolder {
    SRWLOCK lock = SRWLOCK_INIT;
    WCHAR directory[kLongestOpenedPath] = {};  // what GetCurrentDirectoryW gave
    DWORD directoryLength = 0;                 // 0: nothing read yet
    OpenedPath folder = {};
};

CurrentFolder current;

// Under current.lock: whether current.folder is the current folder's path.
bool ReadCurrentFolder()
{
    WCHAR directory[kLongestOpenedPath];
    const DWORD length = GetCurrentDirectoryW(kLongestOpenedPath, directory);
    if (length == 0 || length >= kLongestOpenedPath) {
        return false;
    }
    if (length == current.directoryLength &&
        CompareStringOrdinal(directory, static_cast<int>(length), current.directory, static_cast<int>(length),
                             FALSE) == CSTR_EQUAL) {
        return true;
    }
    current.directoryLength = 0;
    HANDLE folder = CreateFileW(L".", 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool read = PathOf(folder, current.folder);
    CloseHandle(folder);
    if (read) {
        CopyMemory(current.directory, directory, length * sizeof(WCHAR));
        current.directoryLength = length;
    }
    return read;
}

// Whether opened is the folder's path, a backslash (the root's path has it
// already) and the name, without regard to case.
bool IsInFolder(const OpenedPath& opened, const OpenedPath& folder, const char* name)
{
    int folderLength = static_cast<int>(folder.length / sizeof(WCHAR));
    if (folderLength > 0 && folder.path[folderLength - 1] == L'\\') {
        --folderLength;
    }
    const int openedLength = static_cast<int>(opened.length / sizeof(WCHAR));
    // The working names are short and plain ASCII.
    WCHAR wide[16] {};
    int nameLength = 0;
    for (; name[nameLength] != '\0'; ++nameLength) {
        if (nameLength == static_cast<int>(sizeof wide / sizeof wide[0])) {
            return false;
        }
        wide[nameLength] = static_cast<unsigned char>(name[nameLength]);
    }
    return openedLength == folderLength + 1 + nameLength && opened.path[folderLength] == L'\\' &&
           CompareStringOrdinal(opened.path, folderLength, folder.path, folderLength, TRUE) == CSTR_EQUAL &&
           CompareStringOrdinal(opened.path + folderLength + 1, nameLength, wide, nameLength, TRUE) == CSTR_EQUAL;
}

}  // namespace

bool IsOpenedAtName(HANDLE file, const char* name)
{
    OpenedPath opened;
    if (!PathOf(file, opened)) {
        return false;
    }
    AcquireSRWLockExclusive(&current.lock);
    const bool at = ReadCurrentFolder() && IsInFolder(opened, current.folder, name);
    ReleaseSRWLockExclusive(&current.lock);
    return at;
}
