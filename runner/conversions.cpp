#include "conversions.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "contexts.h"
#include "diagnostics.h"
#include "iteration_limits.h"
#include "openssl_ptr.h"
#include "pkcs12_dump.h"
#include "secret.h"

namespace {

// The command line's default protection for a written private key.
constexpr char kKeyCipher[] = "AES-256-CBC";

using Pkcs12Ptr = std::unique_ptr<PKCS12, OpenSslFree<PKCS12, PKCS12_free>>;
using CipherPtr = std::unique_ptr<EVP_CIPHER, OpenSslFree<EVP_CIPHER, EVP_CIPHER_free>>;

// A certificate carries no secret, so no pass phrase is ever asked for.
int NoPassphrase(char*, int, int, void*)
{
    return -1;
}

// A read-only BIO over the bytes, read as the command line reads a file.
BioPtr ReadingBio(const unsigned char* input, std::size_t length)
{
    return BioPtr(length <= static_cast<std::size_t>(INT32_MAX)
                      ? BIO_new_mem_buf(input, static_cast<int>(length))
                      : nullptr);
}

// The password, read as single bytes, with each byte taken as a character
// and encoded in UTF-8: older writers of bundles used that form for
// passwords that are not plain ASCII. converted is given its final size
// before it is filled, so that it never leaves a smaller buffer behind.
// False when there is no memory for it.
bool BytesAsUtf8(const std::string& password, Secret& converted)
{
    std::size_t size = 0;
    for (unsigned char c : password) {
        size += c < 0x80 ? 1 : 2;
    }
    if (!converted.Reserve(size)) {
        return false;
    }
    for (unsigned char c : password) {
        if (c < 0x80) {
            converted.text += static_cast<char>(c);
        } else {
            converted.text += static_cast<char>(0xC0 | (c >> 6));
            converted.text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return true;
}

// Whether the MAC verifies with the password. A MAC that does not verify
// leaves libcrypto's error queue empty; one that cannot be computed at all
// (an algorithm libcrypto does not have, a damaged MAC) queues an error.
bool MacVerifies(PKCS12* bundle, const char* password, bool& unusable)
{
    const unsigned long queuedBefore = ERR_peek_last_error();
    const bool verified = PKCS12_verify_mac(bundle, password, password != nullptr ? -1 : 0) == 1;
    unusable = unusable || (!verified && ERR_peek_last_error() != queuedBefore);
    return verified;
}

// Checks the bundle's MAC and chooses the password that opens its encrypted
// parts, as the command line does: the empty password is tried as the absent
// one first (decryptWith null); a password that fails is tried in its older
// UTF-8 form; a bundle without a MAC is opened with the password as given.
// Each try is one derivation of the MAC's iterations.
Outcome VerifyMac(PKCS12* bundle, const std::string& password, const std::string& olderForm,
                  IterationBudget& budget, const char*& decryptWith)
{
    decryptWith = password.c_str();
    if (!PKCS12_mac_present(bundle)) {
        Report("Warning: MAC is absent!");
        return Outcome::Done;
    }
    const int64_t iterations = MacIterations(bundle);
    const struct Try {
        bool made;
        const char* password;  // null: the absent password
    } tries[] = {
        {password.empty(), nullptr},
        {true, password.c_str()},
        {olderForm != password, olderForm.c_str()},
    };
    bool unusable = false;
    for (const Try& t : tries) {
        if (!t.made) {
            continue;
        }
        if (!budget.Allow(iterations)) {
            return Outcome::InvalidInput;
        }
        if (MacVerifies(bundle, t.password, unusable)) {
            decryptWith = t.password;
            return Outcome::Done;
        }
    }
    // The library knows a wrong password by this exact first line.
    Report("Mac verify error: invalid password?");
    return unusable ? Outcome::InvalidInput : Outcome::WrongPassword;
}

}  // namespace

Outcome ConvertCertificate(const unsigned char* input, std::size_t length, const char* inputName, bool der,
                           BIO* out)
{
    BioPtr reading = ReadingBio(input, length);
    X509Ptr certificate;
    if (reading != nullptr) {
        CertificateParsing keysUndecoded;
        certificate.reset(der ? d2i_X509_bio(reading.get(), nullptr)
                              : PEM_read_bio_X509(reading.get(), nullptr, NoPassphrase, nullptr));
    }
    if (certificate == nullptr) {
        Report("x509: Could not read a certificate from %s", inputName);
        return Outcome::InvalidInput;
    }
    if (!PEM_write_bio_X509(out, certificate.get())) {
        Report("x509: Could not encode the certificate");
        return Outcome::InvalidInput;
    }
    return Outcome::Done;
}

Outcome SplitBundle(const unsigned char* input, std::size_t length, const char* inputName,
                    const std::string& password, const BundleOutputs& outputs)
{
    BioPtr reading = ReadingBio(input, length);
    Pkcs12Ptr bundle(reading != nullptr ? d2i_PKCS12_bio(reading.get(), nullptr) : nullptr);
    if (bundle == nullptr) {
        Report("pkcs12: Could not read a PKCS#12 bundle from %s", inputName);
        return Outcome::InvalidInput;
    }
    Secret olderForm;
    if (!BytesAsUtf8(password, olderForm)) {
        Report("pkcs12: Out of memory");
        return Outcome::OutOfResources;
    }
    IterationBudget budget;
    const char* decryptWith = nullptr;
    if (const Outcome verified = VerifyMac(bundle.get(), password, olderForm.text, budget, decryptWith);
        verified != Outcome::Done) {
        return verified;
    }

    DumpOptions dump;
    dump.budget = &budget;
    dump.password = decryptWith;
    dump.certificates = outputs.certificates;
    dump.full = outputs.full;
    dump.absentPasswordToo = outputs.absentPasswordToo && decryptWith != nullptr && password.empty() &&
                             !PKCS12_mac_present(bundle.get());
    CipherPtr cipher;
    if (outputs.full != nullptr && outputs.keyPassword != nullptr) {
        cipher.reset(EVP_CIPHER_fetch(nullptr, kKeyCipher, nullptr));
        if (cipher == nullptr) {
            Report("pkcs12: The cipher %s is not available", kKeyCipher);
            return Outcome::InvalidInput;
        }
        dump.keyCipher = cipher.get();
        dump.keyPassword = outputs.keyPassword;
    }
    const DumpResult dumped = DumpPkcs12(bundle.get(), dump);
    if (dumped == DumpResult::Written) {
        return Outcome::Done;
    }
    Report("pkcs12: Error outputting keys and certificates");
    // A part that does not decrypt means a wrong password only where no MAC
    // said the password was right; after a MAC that verified, the part is
    // damaged, or of an algorithm libcrypto does not have.
    return dumped == DumpResult::NotDecrypted && !PKCS12_mac_present(bundle.get()) ? Outcome::WrongPassword
                                                                                   : Outcome::InvalidInput;
}
