// Writing out the bags of an opened PKCS#12 bundle as the OpenSSL command
// line's pkcs12 command does: each bag in the order it stands, with its
// attributes, certificates with their subject and issuer lines, keys in PEM.
#pragma once

#include <string>

#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include "iteration_limits.h"

struct DumpOptions {
    // The password that decrypts the bundle's encrypted parts; null for the
    // absent password (the MAC verified without one).
    const char* password = nullptr;
    // Where the bags go, either may be null: certificates receives every bag
    // but the keys (what "-nokeys" writes), full every bag. Without full no
    // key is decrypted.
    BIO* certificates = nullptr;
    BIO* full = nullptr;
    // The cipher that protects each written key under keyPassword, or null
    // to write keys unencrypted.
    const EVP_CIPHER* keyCipher = nullptr;
    const std::string* keyPassword = nullptr;
    // Whether the bundle's password is chosen at its first encrypted part or
    // key: password (the empty one) if it opens that, else the absent one;
    // every other part must open under the one chosen (for bundles without
    // a MAC, as .NET writes them under the absent password when it exports
    // with no password).
    bool absentPasswordToo = false;
    // Every decryption's iterations are checked against it first.
    IterationBudget* budget = nullptr;
};

enum class DumpResult {
    Written,
    NotDecrypted,  // an encrypted part or key did not decrypt with the password
    Failed,        // a part could not be unpacked, read or written, or asks for too many iterations
};

// Appends the dump to the outputs. On a failure a diagnostics line says what
// failed, and the outputs hold a part of the dump.
DumpResult DumpPkcs12(PKCS12* bundle, const DumpOptions& options);
