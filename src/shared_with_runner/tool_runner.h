// The entries of the tool runner library "TRN46SL.dll" (by ordinal, no name
// in the import; libTRN46SL.so natively).
#pragma once

#include <cstdint>

#include "trn46ce.h"

#if defined(_WIN32)
// Exported by ordinal, as res/exports.txt lists them.
#  define TRN46SL_API
#else
#  define TRN46SL_API __attribute__((visibility("default")))
#endif

// Ordinal 1. Carries out one OpenSSL command line, given as a count and an
// argument vector whose entry 0 is the program name and entry 1 the command,
// resolving file names against the current directory. It returns 0 when the
// command succeeded and its output file is complete, any other value when it
// failed.
extern "C" TRN46SL_API int32_t TRN46_CALL TRN46SL_RunTool(int32_t count, const char* const* vector);

// Ordinal 2, the in-memory entry: the same conversions as the commands of
// ordinal 1 (and the same texts, line ends included), from bytes in memory to
// buffers of the caller's. It opens no file and keeps nothing between calls;
// calls may overlap.
//
//   kConvertCertificate: input is one DER certificate; first receives its PEM
//     text (what "x509 -inform DER" writes); password and second are unused.
//   kConvertBundle: input is a PKCS#12 bundle, password its password (the
//     counted bytes, no zero byte among them; length 0 for none). first
//     receives the certificates (what "pkcs12 -nokeys" writes); second, when
//     it is wanted, the certificates and the private keys (what "pkcs12"
//     writes: with a password the keys encrypted under it, without one
//     unencrypted). second is not wanted when both second and secondLength
//     are null: its keys are then neither decrypted nor written.
//
// Every buffer may be null when its capacity is 0. Returns one of the
// kConverted... codes; on kConvertedTooSmall no buffer has been written and
// each length holds the bytes its text needs, on the other failures each
// length is 0. No exception leaves the entry.
constexpr int32_t kConvertCertificate = 1;
constexpr int32_t kConvertBundle = 2;

constexpr int32_t kConvertedDone = 0;
constexpr int32_t kConvertedWrongPassword = 1;
constexpr int32_t kConvertedInvalidInput = 2;
constexpr int32_t kConvertedBadArgument = 3;
constexpr int32_t kConvertedTooSmall = 6;
// Memory or another resource ran out: nothing is said about the input.
constexpr int32_t kConvertedOutOfResources = 9;

extern "C" TRN46SL_API int32_t TRN46_CALL TRN46SL_ConvertInMemory(int32_t operation, const uint8_t* input,
                                                                   int32_t inputLength, const char* password,
                                                                   int32_t passwordLength, char* first,
                                                                   int32_t firstCapacity, int32_t* firstLength,
                                                                   char* second, int32_t secondCapacity,
                                                                   int32_t* secondLength);
using ConvertInMemoryEntry = decltype(&TRN46SL_ConvertInMemory);
