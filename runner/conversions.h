// The two conversions of the runner, from bytes in memory to text in
// libcrypto memory BIOs. Both entries of the runner use them: the command
// lines of ordinal 1 between their files, and the in-memory entry between
// the caller's buffers; so the texts of the two cannot differ.
#pragma once

#include <cstddef>
#include <string>

#include <openssl/bio.h>

enum class Outcome {
    Done,
    WrongPassword,  // the password does not open the bundle
    InvalidInput,   // not a certificate or bundle that can be converted
    OutOfResources, // memory ran out: nothing is said about the input
};

// One certificate, DER or PEM, to PEM text appended to out. Failures are
// reported as diagnostics lines, which name the input as inputName.
Outcome ConvertCertificate(const unsigned char* input, std::size_t length, const char* inputName, bool der,
                           BIO* out);

// What a PKCS#12 bundle is split into. certificates receives what the
// command line's "pkcs12 -nokeys" writes; full what "pkcs12" writes, with the
// private keys, encrypted under keyPassword with the command line's default
// cipher, or unencrypted when keyPassword is null. Either output may be
// null; without full, no key is decrypted.
struct BundleOutputs {
    BIO* certificates = nullptr;
    BIO* full = nullptr;
    const std::string* keyPassword = nullptr;
    // Whether a bundle without a MAC opened with the empty password may
    // be decrypted under the absent one instead, as libcrypto's PKCS12_parse
    // does and the command line does not: one of the two for the whole
    // bundle, chosen at its first encrypted part.
    bool absentPasswordToo = false;
};

// Opens the bundle with password (no zero byte in it; empty for none) and
// writes the texts of outputs. The MAC is verified once and every part is
// decrypted once, however many outputs are wanted. Failures are reported as
// diagnostics lines; a wrong password first of all as the command line's
// "Mac verify error: invalid password?".
Outcome SplitBundle(const unsigned char* input, std::size_t length, const char* inputName,
                    const std::string& password, const BundleOutputs& outputs);
