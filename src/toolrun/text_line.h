// Reading one line of a file the way Windows' text mode ("rt") reads it, on
// every platform, so that every build sees the same first diagnostics line.
#pragma once

#include <cstdio>

// Like fgets on a stream opened "rt" under Windows, from a stream opened in
// binary mode: a CR LF pair reads as one '\n', a lone CR stays a character,
// and a byte 0x1A ends the text as if the file ended there. Stores at most
// limit - 1 characters and a terminator; a line end that is read stays in the
// buffer. Returns false when nothing was read.
bool ReadTextLine(std::FILE* file, char* buffer, int limit);
