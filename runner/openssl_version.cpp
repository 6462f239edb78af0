// The runner's third entry: the version of the libcrypto it runs on, asked of
// libcrypto itself, so that what a program shows is what runs, not what a
// build was configured with.
#include <openssl/crypto.h>

#include "boundary.h"
#include "runner_version_entry.h"

extern "C" TRN46SL_API const char* TRN46_CALL TRN46SL_OpenSslVersion()
{
    return CaughtAtBoundary<const char*>("", [] { return OpenSSL_version(OPENSSL_VERSION_STRING); });
}
