// The libcrypto contexts the runner works on, each made once per process.
#pragma once

#include <openssl/crypto.h>

// The runner's own context, with the "default" and "legacy" providers. It
// reads no configuration file, so results do not depend on the machine, and
// what it loads stays out of the host's own use of libcrypto. Null when it
// cannot be made (no memory); a later call tries again.
OSSL_LIB_CTX* RunnerContext();

// A context without any algorithm (see CertificateParsing), shared by the
// calls that need none. It loads no provider module. Null when it cannot be
// made (no memory); a later call tries again.
OSSL_LIB_CTX* KeylessContext();

// A runner context and a keyless one, as a ContextLease holds them.
struct ContextPair {
    OSSL_LIB_CTX* runner;  // null until a lease first asks for it
    OSSL_LIB_CTX* keyless;
};

// The contexts of one in-memory call, for as long as the object lives: a
// keyless one (as CertificateParsing takes) and, when asked for, a runner
// context (as RunnerContext's), that no other call uses meanwhile.
// libcrypto looks up its decoders and encoders under a lock of the
// context's own, so calls on separate contexts do not wait for each other;
// taking and giving back a pair takes no lock either. The pairs are made as
// calls overlap and kept for the calls after; a context that cannot be made
// (no memory) is not kept, and the next lease tries again.
class ContextLease {
public:
    ContextLease();
    ~ContextLease();
    ContextLease(const ContextLease&) = delete;
    ContextLease& operator=(const ContextLease&) = delete;

    // The keyless context; null when it could not be made.
    OSSL_LIB_CTX* Keyless() const { return pair_ != nullptr ? pair_->keyless : nullptr; }

    // The runner context, made on the first call that asks for it: a call
    // on certificates alone needs no algorithm, and never sets up the
    // providers. Null when it could not be made.
    OSSL_LIB_CTX* Runner();

private:
    ContextPair* pair_;
};

// Makes a context the calling thread's default for as long as the object
// lives, and then puts the previous one back.
class DefaultContext {
public:
    explicit DefaultContext(OSSL_LIB_CTX* context) : previous_(OSSL_LIB_CTX_set0_default(context)) {}
    ~DefaultContext() { OSSL_LIB_CTX_set0_default(previous_); }
    DefaultContext(const DefaultContext&) = delete;
    DefaultContext& operator=(const DefaultContext&) = delete;

private:
    OSSL_LIB_CTX* previous_;
};

// For as long as the object lives, certificates are parsed on a context
// without any algorithm: their public keys then stay undecoded. Neither the
// PEM text nor the subject and issuer lines need the key, and decoding it
// costs libcrypto 3.0 a search through all its decoders for every
// certificate. Whether a certificate is accepted does not change: a key that
// cannot be decoded never made libcrypto refuse the certificate.
// Within a ContextLease, the lease's keyless context is taken.
class CertificateParsing {
public:
    CertificateParsing();

private:
    DefaultContext scope_;
};
