// What writing trn46ce's outputs needs of each platform; the halves are
// output_file_posix.cpp and output_file_windows.cpp.
#pragma once

#include <cstddef>
#include <string>

namespace output_platform {

// Whether the target is the file that standard input reads (der2pem - <IN);
// not checked on Windows.
bool IsStandardInputFile(const std::string& target);

// Whether the target names the standard output under another name
// (/dev/stdout, CON).
bool NamesStandardOutput(const std::string& target);

// What stands at the target when it is something other than a regular
// file, else an empty string (also when there is nothing).
std::string WhatIsNotARegularFile(const std::string& target);

// Why the target, a regular file, cannot be replaced (immutable or
// append-only), else an empty string.
std::string WhyNotReplaceable(const std::string& target);

// A fresh name in the folder ("" for the current one) of the pattern that
// new files are named by, .trn46ce-XXXXXXXX.tmp, and whether a file name
// (without its folder) is of that pattern; defined in output_file.cpp for
// both halves.
std::string FreshNewFileName(const std::string& folder);
bool IsNewFileName(const char* name);

// Makes a new file in the folder that has no name (Linux: O_TMPFILE), so
// that a killed run leaves nothing of it, readable by its owner alone when
// it holds a secret. A descriptor, or -1 with errno set: EOPNOTSUPP when
// the folder's file system (or the platform) makes no such file, and a
// named one is to be made.
int OpenUnnamed(const std::string& folder, bool secret);

// Makes a new file at the name (one of FreshNewFileName's), held while it
// is open so that RemoveAbandonedNewFiles leaves it to this run. A descriptor, or
// -1 with errno set (EEXIST when the name is taken).
int OpenNamed(const std::string& name, bool secret);

// Writes some of the bytes; how many, or -1 with errno set.
long WriteSome(int fd, const unsigned char* data, std::size_t length);

// Puts the written bytes on the disk; 0, or -1 with errno set.
int Flush(int fd);

// Puts the new file (at name, or unnamed when name is empty) in the
// target's place, replacing what stands there in one step, and closes it;
// spare is a fresh name in the target's folder, made beforehand, for a step
// on the way. An empty string or why not; the new file then stays at its
// name, if it has one.
std::string PutInPlace(int fd, const std::string& name, const std::string& spare, const std::string& target);

// Closes a new file that is not to be put in place, and removes its name.
void Discard(int fd, const std::string& name);

// Whether the folder takes a new file, found without leaving one: 0, or
// the errno that making one would give.
int CheckFolderTakesNewFile(const std::string& folder);

// Removes the files of the new files' pattern in the folder that are
// regular files of this process's account that no running process holds:
// those that killed runs left.
void RemoveAbandonedNewFiles(const std::string& folder);

}  // namespace output_platform
