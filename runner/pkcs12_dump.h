// Writing out the bags of an opened PKCS#12 bundle as the OpenSSL command
// line's pkcs12 command does: each bag in the order it stands, with its
// attributes, certificates with their subject and issuer lines, keys in PEM.
#pragma once

#include <string>

#include <openssl/evp.h>
#include <openssl/pkcs12.h>

struct DumpOptions {
    bool noKeys = false;
    // The password that decrypts the bundle's encrypted parts; null for the
    // absent password (the MAC verified without one).
    const char* password = nullptr;
    // The cipher that protects each written key under keyPassword, or null
    // to write keys unencrypted.
    const EVP_CIPHER* keyCipher = nullptr;
    const std::string* keyPassword = nullptr;
};

// Appends the dump to out. False, with a diagnostics line, when a part of
// the bundle cannot be unpacked, decrypted or written.
bool DumpPkcs12(BIO* out, PKCS12* bundle, const DumpOptions& options);
