// openssl pkcs12 [-nokeys] -in FILE -out FILE -passin SOURCE [-passout SOURCE]:
// opens a PKCS#12 bundle and writes its certificates, and unless -nokeys its
// private keys, as PEM text. With -passout the keys are encrypted under that
// password; without it they are written unencrypted, since the runner has no
// terminal to ask for a pass phrase.
#include <string>

#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include "command_line.h"
#include "commands.h"
#include "diagnostics.h"
#include "files.h"
#include "password_source.h"
#include "pkcs12_dump.h"

namespace {

constexpr char kCommand[] = "pkcs12";
// The command line's default protection for a written private key.
constexpr char kKeyCipher[] = "AES-256-CBC";

// A password that is wiped from memory when it goes, all of its buffer
// (what lies beyond its end too). It is never copied: every form of the
// password the command uses is a Secret of its own.
struct Secret {
    std::string text;
    Secret() = default;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret()
    {
        text.resize(text.capacity());
        OPENSSL_cleanse(text.data(), text.size());
    }
};

using Pkcs12Ptr = std::unique_ptr<PKCS12, OpenSslFree<PKCS12, PKCS12_free>>;
using CipherPtr = std::unique_ptr<EVP_CIPHER, OpenSslFree<EVP_CIPHER, EVP_CIPHER_free>>;

// The password, read as single bytes, with each byte taken as a character
// and encoded in UTF-8: older writers of bundles used that form for
// passwords that are not plain ASCII. converted is given its final size
// before it is filled, so that it never leaves a smaller buffer behind.
void BytesAsUtf8(const std::string& password, std::string& converted)
{
    std::size_t size = 0;
    for (unsigned char c : password) {
        size += c < 0x80 ? 1 : 2;
    }
    converted.reserve(size);
    for (unsigned char c : password) {
        if (c < 0x80) {
            converted += static_cast<char>(c);
        } else {
            converted += static_cast<char>(0xC0 | (c >> 6));
            converted += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
}

// Checks the bundle's MAC and chooses the password that opens its encrypted
// parts, as the command line does: the empty password is tried as the absent
// one first (decryptWith null); a password that fails is tried in its older
// UTF-8 form; a bundle without a MAC is opened with the password as given.
// Returns false after the wrong-password line when no form verifies.
bool VerifyMac(PKCS12* bundle, const Secret& password, const Secret& olderForm, const char*& decryptWith)
{
    decryptWith = password.text.c_str();
    if (!PKCS12_mac_present(bundle)) {
        Report("Warning: MAC is absent!");
        return true;
    }
    if (password.text.empty() && PKCS12_verify_mac(bundle, nullptr, 0)) {
        decryptWith = nullptr;
        return true;
    }
    if (PKCS12_verify_mac(bundle, password.text.c_str(), -1)) {
        return true;
    }
    if (olderForm.text != password.text && PKCS12_verify_mac(bundle, olderForm.text.c_str(), -1)) {
        decryptWith = olderForm.text.c_str();
        return true;
    }
    // The library knows a wrong password by this exact first line.
    Report("Mac verify error: invalid password?");
    return false;
}

}  // namespace

int RunPkcs12Command(int argc, const char* const* argv)
{
    CommandLine options;
    if (!options.Parse(kCommand, argc, argv,
                       {{"-nokeys", false}, {"-in", true}, {"-out", true}, {"-passin", true}, {"-passout", true}})) {
        return 1;
    }
    const char* inName = options.Value("-in");
    const char* outName = options.Value("-out");
    if (inName == nullptr || outName == nullptr || !options.Has("-passin")) {
        Report("%s: Options -in, -out and -passin are required", kCommand);
        return 1;
    }
    Secret password;
    Secret keyPassword;
    if (!ReadPasswordSource(kCommand, "-passin", options.Value("-passin"), password.text) ||
        (options.Has("-passout") &&
         !ReadPasswordSource(kCommand, "-passout", options.Value("-passout"), keyPassword.text))) {
        return 1;
    }

    BioPtr input = OpenInputFile(kCommand, inName);
    if (input == nullptr) {
        return 1;
    }
    Pkcs12Ptr bundle(d2i_PKCS12_bio(input.get(), nullptr));
    if (bundle == nullptr) {
        Report("%s: Could not read a PKCS#12 bundle from %s", kCommand, inName);
        return 1;
    }
    Secret olderForm;
    BytesAsUtf8(password.text, olderForm.text);
    const char* decryptWith = nullptr;
    if (!VerifyMac(bundle.get(), password, olderForm, decryptWith)) {
        return 1;
    }

    DumpOptions dump;
    dump.noKeys = options.Has("-nokeys");
    dump.password = decryptWith;
    CipherPtr cipher;
    if (options.Has("-passout")) {
        cipher.reset(EVP_CIPHER_fetch(nullptr, kKeyCipher, nullptr));
        if (cipher == nullptr) {
            Report("%s: The cipher %s is not available", kCommand, kKeyCipher);
            return 1;
        }
        dump.keyCipher = cipher.get();
        dump.keyPassword = &keyPassword.text;
    }
    BioPtr pem(BIO_new(BIO_s_mem()));
    if (pem == nullptr || !DumpPkcs12(pem.get(), bundle.get(), dump)) {
        Report("%s: Error outputting keys and certificates", kCommand);
        return 1;
    }
    // A memory BIO wipes what it held when it is freed.
    return WriteOutputFile(kCommand, outName, pem.get(), !dump.noKeys) ? 0 : 1;
}
