// Opening a file for writing so that what it receives stays with its owner.
#pragma once

#include <cstdio>

enum class PrivateFileMode {
    Truncate,  // created, or emptied if it exists ("wb")
    Append,    // created, or written at its end if it exists ("ab")
};

// Opens the named file for binary writing, created readable by its owner only.
// Refuses (returns null) when anything but a plain file of this user's stands
// at the name: a symbolic link, a second hard link to another file, a
// directory, a device or a pipe, another user's file. Nothing that stands at
// the name is written or emptied before these checks pass, so a link never
// leads a secret to, or truncates, another file. (Under Windows the file
// takes the access rights of its folder; links are refused there too.)
std::FILE* OpenPrivateFile(const char* name, PrivateFileMode mode);

// Opens the named file for binary reading, or returns null when it is not a
// plain file: a pipe at the name must not hold the call.
std::FILE* OpenPlainFileForReading(const char* name);
