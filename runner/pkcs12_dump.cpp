// The walk through a bundle: its parts in order, each decrypted under the
// bundle's password where it is encrypted, each bag written as it stands
// (pkcs12_bag_text.h writes the lines), keys decrypted and decoded.
#include "pkcs12_dump.h"

#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "contexts.h"
#include "diagnostics.h"
#include "openssl_ptr.h"
#include "pkcs12_bag_text.h"

namespace {

// The private key of a PKCS#8 structure. libcrypto's own EVP_PKCS82PKEY
// searches every decoder it has for one that takes the key; here only those
// of the key's own algorithm, named by its object identifier (every key
// manager answers to its identifier), are asked. The key is the same: where
// they do not take it, libcrypto's full search decides, as before.
EVP_PKEY* DecodeKey(const PKCS8_PRIV_KEY_INFO* info)
{
    const ASN1_OBJECT* algorithm = nullptr;
    if (PKCS8_pkey_get0(&algorithm, nullptr, nullptr, nullptr, info) != 1 || algorithm == nullptr) {
        return EVP_PKCS82PKEY(info);
    }
    char keyType[80] = {};
    unsigned char* der = nullptr;
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
    EVP_PKEY* key = nullptr;
    if (length > 0 && OBJ_obj2txt(keyType, sizeof keyType, algorithm, 1) > 0) {
        OSSL_DECODER_CTX* decoder =
            OSSL_DECODER_CTX_new_for_pkey(&key, "DER", "PrivateKeyInfo", keyType, EVP_PKEY_KEYPAIR, nullptr, nullptr);
        const unsigned char* data = der;
        auto left = static_cast<std::size_t>(length);
        if (decoder == nullptr || OSSL_DECODER_from_data(decoder, &data, &left) != 1) {
            EVP_PKEY_free(key);
            key = nullptr;
        }
        OSSL_DECODER_CTX_free(decoder);
    }
    // The encoding holds the key in the clear.
    if (length > 0) {
        OPENSSL_clear_free(der, static_cast<std::size_t>(length));
    }
    if (key == nullptr) {
        ERR_clear_error();
        key = EVP_PKCS82PKEY(info);
    }
    return key;
}

// An object's long name, or its dotted form when libcrypto has none, for
// diagnostics lines; empty for a missing object.
struct ObjectText {
    explicit ObjectText(const ASN1_OBJECT* object) { OBJ_obj2txt(text, sizeof text, object, 0); }
    char text[80] = {};
};

// The password that the bundle's encrypted parts and keys open under, one
// for the whole bundle, as PKCS12_parse opens a bundle. Where the choice is
// open (the empty password, for a bundle without a MAC) the first encrypted
// part or key decides it: the empty password if it opens that one, else the
// absent one; every other part must then open under the same. A bundle
// whose parts answer to different passwords was put together by someone
// else than its exporter, and fails the call.
class PartPassword {
public:
    explicit PartPassword(const DumpOptions& options)
        : password_(options.password), budget_(*options.budget), open_(options.absentPasswordToo)
    {
    }

    // Decrypts a part or key of the algorithm with decrypt(password,
    // length), which returns null when the password does not open it. Each
    // try is first allowed by the budget (Failed when it is not);
    // NotDecrypted when the bundle's password does not open it.
    template <typename Opened, typename Decrypt>
    DumpResult Open(const X509_ALGOR* algorithm, Opened*& opened, Decrypt decrypt)
    {
        opened = nullptr;
        if (!budget_.AllowDecryption(algorithm)) {
            return DumpResult::Failed;
        }
        opened = decrypt(password_, length_);
        const bool choosing = open_;
        open_ = false;
        if (opened == nullptr && choosing) {
            if (!budget_.AllowDecryption(algorithm)) {
                return DumpResult::Failed;
            }
            password_ = nullptr;
            length_ = 0;
            opened = decrypt(password_, length_);
        }
        return opened != nullptr ? DumpResult::Written : DumpResult::NotDecrypted;
    }

private:
    const char* password_;
    int length_ = -1;
    IterationBudget& budget_;
    bool open_;
};

// Writes bags to the outputs. What every output shows (all but the keys)
// is written once into a scratch text and then copied to each output, in
// its place among the keys that only the full output shows.
class BagWriter {
public:
    BagWriter(const DumpOptions& options, PartPassword& password, BIO* scratch)
        : options_(options), password_(password), scratch_(scratch)
    {
    }

    DumpResult WriteBags(const STACK_OF(PKCS12_SAFEBAG)* bags)
    {
        if (bags == nullptr) {
            return DumpResult::Written;  // safe contents that hold no bags
        }
        for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
            const DumpResult written = WriteBag(sk_PKCS12_SAFEBAG_value(bags, i));
            if (written != DumpResult::Written) {
                return written;
            }
        }
        return DumpResult::Written;
    }

private:
    DumpResult WriteBag(const PKCS12_SAFEBAG* bag)
    {
        if (bag == nullptr) {
            Report("pkcs12: A bag of the bundle is missing");
            return DumpResult::Failed;
        }
        const STACK_OF(X509_ATTRIBUTE)* attributes = PKCS12_SAFEBAG_get0_attrs(bag);
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_keyBag:
        case NID_pkcs8ShroudedKeyBag:
            return options_.full == nullptr ? DumpResult::Written : WriteKeyBag(bag, attributes);
        case NID_certBag:
            // Certificates of other types have their attributes shown only.
            return Shared(PrintAttributes(scratch_, attributes, "Bag Attributes") &&
                          (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate || WriteCertificate(bag)));
        case NID_secretBag:
            return Shared(PrintAttributes(scratch_, attributes, "Bag Attributes") && WriteSecret(bag));
        case NID_safeContentsBag:
            if (const DumpResult written = Shared(PrintAttributes(scratch_, attributes, "Bag Attributes"));
                written != DumpResult::Written) {
                return written;
            }
            return WriteBags(PKCS12_SAFEBAG_get0_safes(bag));
        default:
            Report("pkcs12: Warning: unsupported bag type %s", ObjectText(PKCS12_SAFEBAG_get0_type(bag)).text);
            return DumpResult::Written;
        }
    }

    // Copies what was written into the scratch text to every output, and
    // empties it.
    DumpResult Shared(bool written)
    {
        char* data = nullptr;
        const long length = BIO_get_mem_data(scratch_, &data);
        for (BIO* out : {options_.certificates, options_.full}) {
            if (written && out != nullptr && length > 0 && BIO_write(out, data, static_cast<int>(length)) != length) {
                written = false;
            }
        }
        (void)BIO_reset(scratch_);
        return written ? DumpResult::Written : DumpResult::Failed;
    }

    // The command line shows a secret's type among its diagnostics and its
    // value in the output.
    bool WriteSecret(const PKCS12_SAFEBAG* bag)
    {
        const ObjectText type(PKCS12_SAFEBAG_get0_bag_type(bag));
        const ASN1_TYPE* value = PKCS12_SAFEBAG_get0_bag_obj(bag);
        if (value == nullptr) {
            // libcrypto reads secrets of the certificate, CRL and SDSI
            // certificate types as those, and gives no value for them.
            Report("pkcs12: A secret bag of type %s holds no value to write", type.text);
            return false;
        }
        Report("pkcs12: Secret bag of type %s", type.text);
        return PrintAttributeValue(scratch_, value);
    }

    DumpResult WriteKeyBag(const PKCS12_SAFEBAG* bag, const STACK_OF(X509_ATTRIBUTE)* attributes)
    {
        if (!PrintAttributes(options_.full, attributes, "Bag Attributes")) {
            return DumpResult::Failed;
        }
        if (PKCS12_SAFEBAG_get_nid(bag) == NID_keyBag) {
            return WriteKey(PKCS12_SAFEBAG_get0_p8inf(bag)) ? DumpResult::Written : DumpResult::Failed;
        }
        const X509_SIG* shrouded = PKCS12_SAFEBAG_get0_pkcs8(bag);
        const X509_ALGOR* algorithm = nullptr;
        if (shrouded != nullptr) {
            X509_SIG_get0(shrouded, &algorithm, nullptr);
        }
        PKCS8_PRIV_KEY_INFO* key = nullptr;
        const DumpResult decrypted = password_.Open(algorithm, key, [bag](const char* password, int length) {
            return PKCS12_decrypt_skey(bag, password, length);
        });
        if (decrypted != DumpResult::Written) {
            if (decrypted == DumpResult::NotDecrypted) {
                Report("pkcs12: Could not decrypt a private key");
            }
            return decrypted;
        }
        const bool written = WriteKey(key);
        PKCS8_PRIV_KEY_INFO_free(key);
        return written ? DumpResult::Written : DumpResult::Failed;
    }

    bool WriteKey(const PKCS8_PRIV_KEY_INFO* info)
    {
        EVP_PKEY* key = info != nullptr ? DecodeKey(info) : nullptr;
        if (key == nullptr) {
            Report("pkcs12: Could not read a private key");
            return false;
        }
        if (!PrintAttributes(options_.full, PKCS8_pkey_get0_attrs(info), "Key Attributes")) {
            EVP_PKEY_free(key);
            return false;
        }
        const bool written = PrintPrivateKey(options_.full, key, options_.keyCipher, options_.keyPassword);
        EVP_PKEY_free(key);
        if (!written) {
            Report("pkcs12: Could not write a private key");
        }
        return written;
    }

    bool WriteCertificate(const PKCS12_SAFEBAG* bag)
    {
        X509* certificate = nullptr;
        {
            CertificateParsing keysUndecoded;
            certificate = PKCS12_SAFEBAG_get1_cert(bag);
        }
        if (certificate == nullptr) {
            Report("pkcs12: Could not read a certificate");
            return false;
        }
        const bool written = PrintCertificate(scratch_, certificate);
        X509_free(certificate);
        return written;
    }

    const DumpOptions& options_;
    PartPassword& password_;
    BIO* scratch_;
};

}  // namespace

DumpResult DumpPkcs12(PKCS12* bundle, const DumpOptions& options)
{
    BioPtr scratch(BIO_new(BIO_s_mem()));
    STACK_OF(PKCS7)* safes = scratch != nullptr ? PKCS12_unpack_authsafes(bundle) : nullptr;
    if (safes == nullptr) {
        Report("pkcs12: Could not unpack the bundle's contents");
        return DumpResult::Failed;
    }
    PartPassword bundlePassword(options);
    BagWriter writer(options, bundlePassword, scratch.get());
    DumpResult result = DumpResult::Written;
    for (int i = 0; result == DumpResult::Written && i < sk_PKCS7_num(safes); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes, i);
        if (safe == nullptr) {
            Report("pkcs12: A part of the bundle is missing");
            result = DumpResult::Failed;
            break;
        }
        STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
        // A part without a content type comes out as NID_undef.
        switch (OBJ_obj2nid(safe->type)) {
        case NID_pkcs7_data:
            bags = PKCS12_unpack_p7data(safe);
            if (bags == nullptr) {
                Report("pkcs12: Could not open a part of the bundle");
                result = DumpResult::Failed;
            }
            break;
        case NID_pkcs7_encrypted:
            if (safe->d.encrypted == nullptr || safe->d.encrypted->enc_data == nullptr) {
                result = DumpResult::Failed;
                break;
            }
            result = bundlePassword.Open(safe->d.encrypted->enc_data->algorithm, bags,
                                         [safe](const char* password, int length) {
                                             return PKCS12_unpack_p7encdata(safe, password, length);
                                         });
            if (result == DumpResult::NotDecrypted) {
                Report("pkcs12: Could not open a part of the bundle (wrong password?)");
            }
            break;
        default:
            continue;  // other content types hold nothing to write
        }
        if (bags != nullptr) {
            result = writer.WriteBags(bags);
            sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
        }
    }
    // The parts that were not encrypted hold their bags, a key among them,
    // in the clear: wiped before they are freed.
    for (int i = 0; i < sk_PKCS7_num(safes); ++i) {
        const PKCS7* safe = sk_PKCS7_value(safes, i);
        if (safe != nullptr && OBJ_obj2nid(safe->type) == NID_pkcs7_data && safe->d.data != nullptr &&
            safe->d.data->data != nullptr && safe->d.data->length > 0) {
            OPENSSL_cleanse(safe->d.data->data, static_cast<std::size_t>(safe->d.data->length));
        }
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
    return result;
}
