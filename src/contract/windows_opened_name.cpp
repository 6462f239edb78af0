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

}  // namespace

bool IsOpenedAtName(HANDLE file, const char* name)
{
    OpenedPath opened;
    OpenedPath folder;
    HANDLE current = CreateFileW(L".", 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (current == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool read = PathOf(current, folder) && PathOf(file, opened);
    CloseHandle(current);
    if (!read) {
        return false;
    }
    // What the path must be: the folder's, a backslash (the root's path
    // has it already) and the name.
    int folderLength = static_cast<int>(folder.length / sizeof(WCHAR));
    if (folderLength > 0 && folder.path[folderLength - 1] == L'\\') {
        --folderLength;
    }
    const int openedLength = static_cast<int>(opened.length / sizeof(WCHAR));
    int nameLength = 0;
    while (name[nameLength] != '\0') {
        ++nameLength;
    }
    if (openedLength != folderLength + 1 + nameLength || opened.path[folderLength] != L'\\' ||
        CompareStringOrdinal(opened.path, folderLength, folder.path, folderLength, TRUE) != CSTR_EQUAL) {
        return false;
    }
    // The working names are plain ASCII.
    WCHAR wide[16] {};
    if (nameLength > static_cast<int>(sizeof wide / sizeof wide[0])) {
        return false;
    }
    for (int i = 0; i < nameLength; ++i) {
        wide[i] = static_cast<unsigned char>(name[i]);
    }
    return CompareStringOrdinal(opened.path + folderLength + 1, nameLength, wide, nameLength, TRUE) == CSTR_EQUAL;
}
