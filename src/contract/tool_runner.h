// The entry of the tool runner library "TRN46SL.dll" (ordinal 1, no name in
// the import; libTRN46SL.so natively). It carries out one OpenSSL command
// line, given as a count and an argument vector whose entry 0 is the program
// name and entry 1 the command, resolving file names against the current
// directory. It returns 0 when the command succeeded and its output file is
// complete, any other value when it failed.
#pragma once

#include <cstdint>

#include "trn46ce.h"

#if defined(_WIN32)
// Exported by ordinal from TRN46SL.def; imported through the import library.
#  define TRN46SL_API
#else
#  define TRN46SL_API __attribute__((visibility("default")))
#endif

extern "C" TRN46SL_API int32_t TRN46_CALL TRN46SL_RunTool(int32_t count, const char* const* vector);
