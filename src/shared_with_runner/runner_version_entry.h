// The tool runner's version entry (TRN46SL ordinal 3, no name in the import;
// libTRN46SL.so natively): the version of the libcrypto the runner runs on,
// such as "3.0.22", as libcrypto reports it at run time. The text is
// libcrypto's own and stays valid while the runner is loaded.
#pragma once

#include "tool_runner.h"

// The ordinal that a program looks the entry up by on Windows.
#define TRN46SL_OPENSSL_VERSION_ORDINAL 3

extern "C" TRN46SL_API const char* TRN46_CALL TRN46SL_OpenSslVersion();

// The entry's type, for a program that looks it up at run time.
typedef const char*(TRN46_CALL* Trn46slOpenSslVersionEntry)();
