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

// Makes a new file for writing, readable by its owner alone when it holds a
// secret; a descriptor, or -1 with errno set (EEXIST when the name is taken).
int OpenNew(const std::string& name, bool secret);

// Writes some of the bytes; how many, or -1 with errno set.
long WriteSome(int fd, const unsigned char* data, std::size_t length);

// Puts the written bytes on the disk; 0, or -1 with errno set.
int Flush(int fd);

int CloseFile(int fd);

// Puts the new file in the target's place; an empty string or why not.
std::string Replace(const std::string& from, const std::string& target);

}  // namespace output_platform
