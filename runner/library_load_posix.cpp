// What the native runner does when it is loaded. libcrypto's own one-time
// starts (its first locks and tables, and those of its provider store) keep
// a failure for the life of the process: made in a call that runs short of
// memory, they would fail that call and every call after it. Made here,
// when the library is loaded, they are no call's: a call short of memory
// then fails alone, and the next one converts.
#include <openssl/crypto.h>
#include <openssl/err.h>

namespace {

__attribute__((constructor)) void StartLibcrypto()
{
    // The default library context's start and that of the error queues
    // are among them (providers are loaded beside the one, every call uses
    // the other). Nothing is made here that would have to be freed:
    // libcrypto's freeing of a half-made context is not safe when its
    // memory ran out.
    if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1) {
        OSSL_LIB_CTX_get0_global_default();
        ERR_clear_error();
    }
}

}  // namespace
