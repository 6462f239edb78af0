// Bounds on the work a bundle may ask for. Every key derivation of a bundle
// (its MAC, each encrypted part, each shrouded key) repeats a hash as often
// as the bundle says, and a count of 2^31-1 in a bundle of a few hundred
// bytes would keep a call busy for many minutes. Each count is checked
// before its derivation is made.
#pragma once

#include <cstdint>

#include <openssl/pkcs12.h>
#include <openssl/x509.h>

// The most iterations one derivation may ask for: above the 600,000 of
// PBKDF2-SHA256 that careful exporters write today, and below the
// 5,000,000 that other loaders of PKCS#12 files accept for each count.
constexpr int64_t kMaxIterations = 1000000;
// The most iterations of all the derivations of one call together.
constexpr int64_t kMaxIterationsPerCall = 5000000;

// The iterations of one call, counted as its derivations are made.
class IterationBudget {
public:
    // Whether a derivation of count iterations may be made: count is 1 to
    // kMaxIterations, and the call's total stays within
    // kMaxIterationsPerCall. When not, a diagnostics line says why.
    bool Allow(int64_t count);

private:
    int64_t spent_ = 0;
};

// The iterations of the bundle's MAC (1 when the bundle gives none); 0 for
// a bundle without a MAC, and -1 for a count that cannot be read.
int64_t MacIterations(const PKCS12* bundle);

// The iterations of the key derivation that decrypting with algorithm asks
// for: PBES2 with PBKDF2, and the PKCS#12 and PKCS#5 schemes with their own
// parameters. 0 for an algorithm that derives no key by iterations, -1 for
// parameters that cannot be read.
int64_t DerivationIterations(const X509_ALGOR* algorithm);
