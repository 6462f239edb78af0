#include "contexts.h"

#include <openssl/provider.h>

namespace {

// A context whose only provider is "null": it offers no algorithm, and its
// presence keeps libcrypto from loading "default" in its place.
OSSL_LIB_CTX* KeylessContext()
{
    static OSSL_LIB_CTX* const context = [] {
        OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
        if (made != nullptr && OSSL_PROVIDER_load(made, "null") == nullptr) {
            OSSL_LIB_CTX_free(made);
            made = nullptr;
        }
        return made;
    }();
    return context;
}

}  // namespace

OSSL_LIB_CTX* RunnerContext()
{
    static OSSL_LIB_CTX* const context = [] {
        OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
        OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
        if (made != nullptr &&
            (OSSL_PROVIDER_load(made, "default") == nullptr || OSSL_PROVIDER_load(made, "legacy") == nullptr)) {
            OSSL_LIB_CTX_free(made);
            made = nullptr;
        }
        return made;
    }();
    return context;
}

// Without the keyless context (it could not be made) certificates are
// parsed on the runner's own, as before: slower, with the same result.
CertificateParsing::CertificateParsing()
    : scope_(KeylessContext() != nullptr ? KeylessContext() : RunnerContext())
{
}
