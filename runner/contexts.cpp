#include "contexts.h"

#include <mutex>
#include <vector>

#include <openssl/provider.h>

namespace {

// A context with the "default" and "legacy" providers; null when it cannot
// be made.
OSSL_LIB_CTX* MakeRunnerContext()
{
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
    if (made != nullptr &&
        (OSSL_PROVIDER_load(made, "default") == nullptr || OSSL_PROVIDER_load(made, "legacy") == nullptr)) {
        OSSL_LIB_CTX_free(made);
        made = nullptr;
    }
    return made;
}

// A context whose only provider is "null": it offers no algorithm, and its
// presence keeps libcrypto from loading "default" in its place.
OSSL_LIB_CTX* MakeKeylessContext()
{
    OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
    if (made != nullptr && OSSL_PROVIDER_load(made, "null") == nullptr) {
        OSSL_LIB_CTX_free(made);
        made = nullptr;
    }
    return made;
}

OSSL_LIB_CTX* KeylessContext()
{
    static OSSL_LIB_CTX* const context = MakeKeylessContext();
    return context;
}

// The keyless context of the lease the calling thread holds, if any.
thread_local OSSL_LIB_CTX* leasedKeyless = nullptr;

// The pairs of contexts no call holds now. Each pair is made when more
// calls run at once than ever before, and kept for the next calls.
struct Pool {
    std::mutex mutex;
    std::vector<std::pair<OSSL_LIB_CTX*, OSSL_LIB_CTX*>> free;
};

Pool& ContextPool()
{
    static Pool* const pool = new Pool;  // kept to the end of the process
    return *pool;
}

}  // namespace

OSSL_LIB_CTX* RunnerContext()
{
    static OSSL_LIB_CTX* const context = MakeRunnerContext();
    return context;
}

ContextLease::ContextLease()
{
    Pool& pool = ContextPool();
    {
        const std::lock_guard<std::mutex> hold(pool.mutex);
        if (!pool.free.empty()) {
            runner_ = pool.free.back().first;
            keyless_ = pool.free.back().second;
            pool.free.pop_back();
        }
    }
    if (runner_ == nullptr) {
        runner_ = MakeRunnerContext();
        keyless_ = runner_ != nullptr ? MakeKeylessContext() : nullptr;
        if (runner_ != nullptr && keyless_ == nullptr) {
            OSSL_LIB_CTX_free(runner_);
            runner_ = nullptr;
        }
    }
    leasedKeyless = keyless_;
}

ContextLease::~ContextLease()
{
    leasedKeyless = nullptr;
    if (runner_ == nullptr) {
        return;
    }
    Pool& pool = ContextPool();
    const std::lock_guard<std::mutex> hold(pool.mutex);
    pool.free.emplace_back(runner_, keyless_);
}

// Without the keyless context (it could not be made) certificates are
// parsed on the runner's own, as before: slower, with the same result.
CertificateParsing::CertificateParsing()
    : scope_(leasedKeyless != nullptr     ? leasedKeyless
             : KeylessContext() != nullptr ? KeylessContext()
                                           : RunnerContext())
{
}
