// Bounds on the work a bundle may ask for. Every key derivation of a bundle
// (its MAC, each encrypted part, each shrouded key) repeats a hash as often
// as the bundle says, and a count of 2^31-1 in a bundle of a few hundred
// bytes would keep a call busy for many minutes. scrypt's work grows with
// N·r·p instead, and libcrypto's own memory limit bounds only N·r: p of
// 2^32-1 would run for hours. Each count and cost is checked before its
// derivation is made.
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

// The most N·r·p of one scrypt derivation: 8 times the N 16384, r 8, p 1
// that exporters write (about 0.3 s of work), so p up to 8 at that N and r.
constexpr int64_t kMaxScryptCost = int64_t {1} << 20;
// The most N·r·p of all the scrypt derivations of one call together.
constexpr int64_t kMaxScryptCostPerCall = int64_t {4} << 20;

// The iterations and the scrypt work of one call, counted as its
// derivations are made.
class IterationBudget {
public:
    // Whether a derivation of count iterations may be made: count is 1 to
    // kMaxIterations, and the call's total stays within
    // kMaxIterationsPerCall. When not, a diagnostics line says why.
    bool Allow(int64_t count);

    // Whether the derivation that decrypting with algorithm makes may be
    // made: by its iterations as Allow counts them, or, under scrypt, by
    // N·r·p, 1 to kMaxScryptCost, within kMaxScryptCostPerCall in all.
    bool AllowDecryption(const X509_ALGOR* algorithm);

private:
    bool AllowScrypt(int64_t cost);

    int64_t spent_ = 0;
    int64_t scryptSpent_ = 0;
};

// The iterations of the bundle's MAC (1 when the bundle gives none); 0 for
// a bundle without a MAC, and -1 for a count that cannot be read.
int64_t MacIterations(const PKCS12* bundle);

// The work of the key derivation that decrypting with algorithm asks for:
// iterations for PBES2 with PBKDF2 and for the PKCS#12 and PKCS#5 schemes,
// N·r·p for PBES2 with scrypt. 0 for an algorithm that derives no key this
// way, -1 for parameters that cannot be read or a cost that does not fit.
struct DerivationCost {
    bool scrypt = false;
    int64_t amount = 0;
};
DerivationCost CostOfDecryption(const X509_ALGOR* algorithm);
