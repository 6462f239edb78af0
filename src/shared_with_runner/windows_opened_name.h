// Windows only: whether an open file is the one at a name in the current
// folder, and not what a link at that name points to.
#pragma once

#include <windows.h>

// Whether the file behind the handle is named name (a plain name, no
// folder) in the current folder, by the path the system gives the open
// file within its volume, compared without regard to case. A handle opened
// with FILE_FLAG_OPEN_REPARSE_POINT on Windows is the link itself and keeps
// the name; under Wine a Unix symbolic link shows as the file it points to,
// attributes and all, and the one sign of it is the handle's path, which is
// that file's. False too where a path cannot be read, or is longer than
// kLongestOpenedPath characters.
constexpr DWORD kLongestOpenedPath = 2048;
bool IsOpenedAtName(HANDLE file, const char* name);
