#include "contexts.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <initializer_list>
#include <new>

#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include "thread_storage.h"

namespace {

// libcrypto's own start, reading no configuration file. libcrypto keeps a
// failure of it for the life of the process.
bool StartLibcrypto()
{
    return OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
}

// Whether each part of the context that a bundle's conversion uses is
// there: its tables of names, of algorithms (of each kind a conversion
// fetches: ciphers of each provider, digests, key derivations, MACs, key
// managers), of key decoders and encoders, and its random generator.
// libcrypto makes the algorithms of a kind when one of them is first asked
// for, and one it could not make then for want of memory stays missing for
// the life of that context, so that every later call on it would fail: a
// context is kept only once they are there.
bool HasItsParts(OSSL_LIB_CTX* context)
{
    bool found = true;
    for (const char* cipher : {"AES-256-CBC", "RC2-40-CBC"}) {
        EVP_CIPHER* fetched = EVP_CIPHER_fetch(context, cipher, nullptr);
        found = found && fetched != nullptr;
        EVP_CIPHER_free(fetched);
    }
    EVP_MD* digest = EVP_MD_fetch(context, "SHA256", nullptr);
    EVP_KDF* derivation = EVP_KDF_fetch(context, "PKCS12KDF", nullptr);
    EVP_MAC* mac = EVP_MAC_fetch(context, "HMAC", nullptr);
    EVP_KEYMGMT* keys = EVP_KEYMGMT_fetch(context, "RSA", nullptr);
    found = found && digest != nullptr && derivation != nullptr && mac != nullptr && keys != nullptr;
    EVP_MD_free(digest);
    EVP_KDF_free(derivation);
    EVP_MAC_free(mac);
    EVP_KEYMGMT_free(keys);
    OSSL_DECODER* decoder = OSSL_DECODER_fetch(context, "RSA", "input=der");
    OSSL_ENCODER* encoder = OSSL_ENCODER_fetch(context, "RSA", "output=der");
    found = found && decoder != nullptr && encoder != nullptr;
    OSSL_DECODER_free(decoder);
    OSSL_ENCODER_free(encoder);
    unsigned char byte = 0;
    return found && RAND_bytes_ex(context, &byte, 1, 0) == 1;
}

// A context made by set_up (which says whether it went right), or null. An
// allocation that failed while it was made, even one that libcrypto passed
// over (it then leaves a part of the context missing for good, and every
// later call on it would fail as if its input were bad), is told by the
// allocator's ENOMEM: such a context is not kept either.
OSSL_LIB_CTX* MadeWhole(bool (*set_up)(OSSL_LIB_CTX*))
{
    const int previousErrno = errno;
    errno = 0;
    OSSL_LIB_CTX* made = StartLibcrypto() ? OSSL_LIB_CTX_new() : nullptr;
    if (made != nullptr && (!set_up(made) || errno == ENOMEM)) {
        OSSL_LIB_CTX_free(made);
        made = nullptr;
    }
    if (errno != ENOMEM) {
        errno = previousErrno;
    }
    return made;
}

// A context with the "default" and "legacy" providers; null when it cannot
// be made.
OSSL_LIB_CTX* MakeRunnerContext()
{
    return MadeWhole([](OSSL_LIB_CTX* made) {
        return OSSL_PROVIDER_load(made, "default") != nullptr && OSSL_PROVIDER_load(made, "legacy") != nullptr &&
               HasItsParts(made);
    });
}

// A context whose only provider is "null": it offers no algorithm, and its
// presence keeps libcrypto from loading "default" in its place.
OSSL_LIB_CTX* MakeKeylessContext()
{
    return MadeWhole([](OSSL_LIB_CTX* made) { return OSSL_PROVIDER_load(made, "null") != nullptr; });
}

// The context kept in `kept`, made by `make` on the first call that finds
// none. A context that cannot be made is not kept: the next call tries
// again. Two threads that make one at once keep the first and free the
// other, with no lock to wait on.
OSSL_LIB_CTX* KeptContext(std::atomic<OSSL_LIB_CTX*>& kept, OSSL_LIB_CTX* (*make)())
{
    OSSL_LIB_CTX* context = kept.load(std::memory_order_acquire);
    if (context != nullptr) {
        return context;
    }
    OSSL_LIB_CTX* made = make();
    if (made == nullptr) {
        return nullptr;
    }
    if (kept.compare_exchange_strong(context, made, std::memory_order_acq_rel)) {
        return made;
    }
    OSSL_LIB_CTX_free(made);
    return context;
}

std::atomic<OSSL_LIB_CTX*> keptRunner {nullptr};
std::atomic<OSSL_LIB_CTX*> keptKeyless {nullptr};

// What the calling thread keeps between and during its calls, in its
// words: the keyless context of the lease it holds, if any, and the slot
// its last pair came from.
OSSL_LIB_CTX* LeasedKeyless()
{
    return reinterpret_cast<OSSL_LIB_CTX*>(ThreadWordValue(ThreadWord::kLeasedKeyless));
}

void SetLeasedKeyless(OSSL_LIB_CTX* keyless)
{
    SetThreadWord(ThreadWord::kLeasedKeyless, reinterpret_cast<std::uintptr_t>(keyless));
}

std::size_t LastSlot()
{
    return static_cast<std::size_t>(ThreadWordValue(ThreadWord::kLastSlot));
}

void SetLastSlot(std::size_t slot)
{
    SetThreadWord(ThreadWord::kLastSlot, slot);
}

// The pairs no call holds now, at most one a slot. A call takes a pair out
// of a slot by exchanging it for null, and gives it back into an empty
// slot, looking first at the slot its thread used last: a thread that calls
// again and again finds its own pair where it left it, and threads never
// wait for each other. A pair is made when more calls run at once than
// ever before; beyond the slots, a pair given back is freed.
struct alignas(64) Slot {
    std::atomic<ContextPair*> pair {nullptr};
};
constexpr std::size_t kSlots = 64;
Slot slots[kSlots];

ContextPair* TakePair()
{
    const std::size_t first = LastSlot() % kSlots;
    for (std::size_t i = 0; i < kSlots; ++i) {
        Slot& slot = slots[(first + i) % kSlots];
        if (slot.pair.load(std::memory_order_relaxed) == nullptr) {
            continue;
        }
        if (ContextPair* taken = slot.pair.exchange(nullptr, std::memory_order_acquire); taken != nullptr) {
            SetLastSlot((first + i) % kSlots);
            return taken;
        }
    }
    return nullptr;
}

void FreePair(ContextPair* pair)
{
    OSSL_LIB_CTX_free(pair->keyless);
    OSSL_LIB_CTX_free(pair->runner);
    delete pair;
}

// A new pair, with its keyless context; null when that (or the pair)
// cannot be made. Its runner context is made when a lease first asks.
ContextPair* MakePair()
{
    auto* pair = new (std::nothrow) ContextPair {nullptr, nullptr};
    if (pair == nullptr) {
        return nullptr;
    }
    pair->keyless = MakeKeylessContext();
    if (pair->keyless == nullptr) {
        FreePair(pair);
        return nullptr;
    }
    return pair;
}

void GiveBack(ContextPair* pair)
{
    const std::size_t first = LastSlot() % kSlots;
    for (std::size_t i = 0; i < kSlots; ++i) {
        Slot& slot = slots[(first + i) % kSlots];
        ContextPair* empty = nullptr;
        if (slot.pair.load(std::memory_order_relaxed) == nullptr &&
            slot.pair.compare_exchange_strong(empty, pair, std::memory_order_release)) {
            SetLastSlot((first + i) % kSlots);
            return;
        }
    }
    FreePair(pair);
}

}  // namespace

OSSL_LIB_CTX* RunnerContext()
{
    return KeptContext(keptRunner, MakeRunnerContext);
}

OSSL_LIB_CTX* KeylessContext()
{
    return KeptContext(keptKeyless, MakeKeylessContext);
}

ContextLease::ContextLease() : pair_(TakePair())
{
    if (pair_ == nullptr) {
        pair_ = MakePair();
    }
    SetLeasedKeyless(pair_ != nullptr ? pair_->keyless : nullptr);
}

OSSL_LIB_CTX* ContextLease::Runner()
{
    if (pair_ != nullptr && pair_->runner == nullptr) {
        pair_->runner = MakeRunnerContext();
    }
    return pair_ != nullptr ? pair_->runner : nullptr;
}

ContextLease::~ContextLease()
{
    SetLeasedKeyless(nullptr);
    if (pair_ != nullptr) {
        GiveBack(pair_);
    }
}

// Without the keyless context (it could not be made) certificates are
// parsed on the runner's own, as before: slower, with the same result.
CertificateParsing::CertificateParsing()
    : scope_(LeasedKeyless() != nullptr ? LeasedKeyless()
             : KeylessContext() != nullptr        ? KeylessContext()
                                                  : RunnerContext())
{
}
