#include "pkcs12_dump.h"

#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "contexts.h"
#include "diagnostics.h"

namespace {

// Names in the command line's default one-line form.
constexpr unsigned long kNameFlags = XN_FLAG_ONELINE;

void PrintHex(BIO* out, const ASN1_STRING* value)
{
    for (int i = 0; i < ASN1_STRING_length(value); ++i) {
        BIO_printf(out, "%02X ", ASN1_STRING_get0_data(value)[i]);
    }
    BIO_printf(out, "\n");
}

void PrintAttributeValue(BIO* out, const ASN1_TYPE* value)
{
    switch (value->type) {
    case V_ASN1_BMPSTRING: {
        char* text = OPENSSL_uni2asc(value->value.bmpstring->data, value->value.bmpstring->length);
        BIO_printf(out, "%s\n", text);
        OPENSSL_free(text);
        break;
    }
    case V_ASN1_UTF8STRING:
        BIO_printf(out, "%.*s\n", value->value.utf8string->length,
                   reinterpret_cast<const char*>(value->value.utf8string->data));
        break;
    case V_ASN1_OCTET_STRING:
        PrintHex(out, value->value.octet_string);
        break;
    case V_ASN1_BIT_STRING:
        PrintHex(out, value->value.bit_string);
        break;
    default:
        BIO_printf(out, "<Unsupported tag %d>\n", value->type);
        break;
    }
}

// "Bag Attributes" or "Key Attributes" and one line per attribute.
void PrintAttributes(BIO* out, const STACK_OF(X509_ATTRIBUTE)* attributes, const char* title)
{
    if (attributes == nullptr) {
        BIO_printf(out, "%s: <No Attributes>\n", title);
        return;
    }
    if (sk_X509_ATTRIBUTE_num(attributes) == 0) {
        BIO_printf(out, "%s: <Empty Attributes>\n", title);
        return;
    }
    BIO_printf(out, "%s\n", title);
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
        X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
        ASN1_OBJECT* type = X509_ATTRIBUTE_get0_object(attribute);
        const int nid = OBJ_obj2nid(type);
        BIO_printf(out, "    ");
        if (nid == NID_undef) {
            i2a_ASN1_OBJECT(out, type);
            BIO_printf(out, ": ");
        } else {
            BIO_printf(out, "%s: ", OBJ_nid2ln(nid));
        }
        const int count = X509_ATTRIBUTE_count(attribute);
        if (count == 0) {
            BIO_printf(out, "<No Values>\n");
        }
        for (int j = 0; j < count; ++j) {
            PrintAttributeValue(out, X509_ATTRIBUTE_get0_type(attribute, j));
        }
    }
}

class BagWriter {
public:
    BagWriter(BIO* out, const DumpOptions& options) : out_(out), options_(options) {}

    bool WriteBags(const STACK_OF(PKCS12_SAFEBAG)* bags)
    {
        for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
            if (!WriteBag(sk_PKCS12_SAFEBAG_value(bags, i))) {
                return false;
            }
        }
        return true;
    }

private:
    bool WriteBag(const PKCS12_SAFEBAG* bag)
    {
        const STACK_OF(X509_ATTRIBUTE)* attributes = PKCS12_SAFEBAG_get0_attrs(bag);
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_keyBag:
        case NID_pkcs8ShroudedKeyBag:
            return options_.noKeys || WriteKeyBag(bag, attributes);
        case NID_certBag:
            PrintAttributes(out_, attributes, "Bag Attributes");
            // Certificates of other types have their attributes shown only.
            return PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate || WriteCertificate(bag);
        case NID_secretBag:
            // The command line shows the bag's type among its diagnostics and
            // its value in the output.
            PrintAttributes(out_, attributes, "Bag Attributes");
            Report("pkcs12: Secret bag of type %s", OBJ_nid2ln(OBJ_obj2nid(PKCS12_SAFEBAG_get0_bag_type(bag))));
            PrintAttributeValue(out_, PKCS12_SAFEBAG_get0_bag_obj(bag));
            return true;
        case NID_safeContentsBag:
            PrintAttributes(out_, attributes, "Bag Attributes");
            return WriteBags(PKCS12_SAFEBAG_get0_safes(bag));
        default:
            Report("pkcs12: Warning: unsupported bag type %d", PKCS12_SAFEBAG_get_nid(bag));
            return true;
        }
    }

    bool WriteKeyBag(const PKCS12_SAFEBAG* bag, const STACK_OF(X509_ATTRIBUTE)* attributes)
    {
        PrintAttributes(out_, attributes, "Bag Attributes");
        if (PKCS12_SAFEBAG_get_nid(bag) == NID_keyBag) {
            return WriteKey(PKCS12_SAFEBAG_get0_p8inf(bag));
        }
        PKCS8_PRIV_KEY_INFO* key = PKCS12_decrypt_skey(bag, options_.password, -1);
        if (key == nullptr) {
            Report("pkcs12: Could not decrypt a private key");
            return false;
        }
        const bool written = WriteKey(key);
        PKCS8_PRIV_KEY_INFO_free(key);
        return written;
    }

    bool WriteKey(const PKCS8_PRIV_KEY_INFO* info)
    {
        EVP_PKEY* key = EVP_PKCS82PKEY(info);
        if (key == nullptr) {
            Report("pkcs12: Could not read a private key");
            return false;
        }
        PrintAttributes(out_, PKCS8_pkey_get0_attrs(info), "Key Attributes");
        const std::string* password = options_.keyPassword;
        const bool written = PEM_write_bio_PrivateKey(
            out_, key, options_.keyCipher,
            password != nullptr ? reinterpret_cast<const unsigned char*>(password->data()) : nullptr,
            password != nullptr ? static_cast<int>(password->size()) : 0, nullptr, nullptr);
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
        BIO_puts(out_, "subject=");
        X509_NAME_print_ex(out_, X509_get_subject_name(certificate), 0, kNameFlags);
        BIO_puts(out_, "\nissuer=");
        X509_NAME_print_ex(out_, X509_get_issuer_name(certificate), 0, kNameFlags);
        BIO_puts(out_, "\n");
        const bool written = PEM_write_bio_X509(out_, certificate);
        X509_free(certificate);
        return written;
    }

    BIO* out_;
    const DumpOptions& options_;
};

}  // namespace

bool DumpPkcs12(BIO* out, PKCS12* bundle, const DumpOptions& options)
{
    STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(bundle);
    if (safes == nullptr) {
        Report("pkcs12: Could not unpack the bundle's contents");
        return false;
    }
    BagWriter writer(out, options);
    bool done = true;
    for (int i = 0; done && i < sk_PKCS7_num(safes); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes, i);
        STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
        switch (OBJ_obj2nid(safe->type)) {
        case NID_pkcs7_data:
            bags = PKCS12_unpack_p7data(safe);
            break;
        case NID_pkcs7_encrypted:
            bags = PKCS12_unpack_p7encdata(safe, options.password, -1);
            break;
        default:
            continue;  // other content types hold nothing to write
        }
        if (bags == nullptr) {
            Report("pkcs12: Could not open a part of the bundle (wrong password?)");
            done = false;
        } else {
            done = writer.WriteBags(bags);
            sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
        }
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
    return done;
}
