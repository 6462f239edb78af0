#include "certificate_fast_path.h"

#include <cstring>
#include <memory>

#include <openssl/asn1t.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

// A certificate as libcrypto's X509 item reads it, on the same items, but
// with the subject's public key as X509_PUBKEY reads it before it tries the
// key decoders: the algorithm and the bit string; and with each name as
// X509_NAME reads it before it builds its canonical form: a SEQUENCE OF SET
// OF X509_NAME_ENTRY. What building that form can refuse is checked after
// the parse (NamesCanonicalise).
struct AcceptedKey {
    X509_ALGOR* algorithm;
    ASN1_BIT_STRING* key;
};

struct AcceptedToBeSigned {
    ASN1_INTEGER* version;
    ASN1_INTEGER serialNumber;
    X509_ALGOR signature;
    OPENSSL_STACK* issuer;
    X509_VAL validity;
    OPENSSL_STACK* subject;
    AcceptedKey* key;
    ASN1_BIT_STRING* issuerUID;
    ASN1_BIT_STRING* subjectUID;
    STACK_OF(X509_EXTENSION)* extensions;
    // The bytes of the part as they stood in the input.
    ASN1_ENCODING encoding;
};

struct AcceptedCertificate {
    AcceptedToBeSigned toBeSigned;
    X509_ALGOR signatureAlgorithm;
    ASN1_BIT_STRING signature;
};

ASN1_SEQUENCE(AcceptedKey) = {
    ASN1_SIMPLE(AcceptedKey, algorithm, X509_ALGOR),
    ASN1_SIMPLE(AcceptedKey, key, ASN1_BIT_STRING),
} static_ASN1_SEQUENCE_END(AcceptedKey)

ASN1_ITEM_TEMPLATE(AcceptedRdn) = ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SET_OF, 0, RDNS, X509_NAME_ENTRY)
static_ASN1_ITEM_TEMPLATE_END(AcceptedRdn)

ASN1_ITEM_TEMPLATE(AcceptedName) = ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0, Name, AcceptedRdn)
static_ASN1_ITEM_TEMPLATE_END(AcceptedName)

ASN1_SEQUENCE_enc(AcceptedToBeSigned, encoding, 0) = {
    ASN1_EXP_OPT(AcceptedToBeSigned, version, ASN1_INTEGER, 0),
    ASN1_EMBED(AcceptedToBeSigned, serialNumber, ASN1_INTEGER),
    ASN1_EMBED(AcceptedToBeSigned, signature, X509_ALGOR),
    ASN1_SIMPLE(AcceptedToBeSigned, issuer, AcceptedName),
    ASN1_EMBED(AcceptedToBeSigned, validity, X509_VAL),
    ASN1_SIMPLE(AcceptedToBeSigned, subject, AcceptedName),
    ASN1_SIMPLE(AcceptedToBeSigned, key, AcceptedKey),
    ASN1_IMP_OPT(AcceptedToBeSigned, issuerUID, ASN1_BIT_STRING, 1),
    ASN1_IMP_OPT(AcceptedToBeSigned, subjectUID, ASN1_BIT_STRING, 2),
    ASN1_EXP_SEQUENCE_OF_OPT(AcceptedToBeSigned, extensions, X509_EXTENSION, 3),
} static_ASN1_SEQUENCE_END_ref(AcceptedToBeSigned, AcceptedToBeSigned)

ASN1_SEQUENCE(AcceptedCertificate) = {
    ASN1_EMBED(AcceptedCertificate, toBeSigned, AcceptedToBeSigned),
    ASN1_EMBED(AcceptedCertificate, signatureAlgorithm, X509_ALGOR),
    ASN1_EMBED(AcceptedCertificate, signature, ASN1_BIT_STRING),
} static_ASN1_SEQUENCE_END(AcceptedCertificate)

struct FreeAccepted {
    void operator()(AcceptedCertificate* c) const
    {
        ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(c), ASN1_ITEM_rptr(AcceptedCertificate));
    }
};

// The length of the outer header when it is one SEQUENCE in DER's own form
// (definite, in the fewest bytes) whose content runs exactly to the end of
// the input; 0 otherwise.
std::size_t CanonicalOuterHeader(const unsigned char* input, std::size_t length)
{
    if (length < 2 || input[0] != 0x30) {
        return 0;
    }
    if (input[1] < 0x80) {
        return std::size_t {2} + input[1] == length ? 2 : 0;
    }
    const std::size_t count = input[1] & 0x7F;
    // 0x80 is the indefinite form; more than four bytes of length are far
    // beyond any input taken.
    if (count == 0 || count > 4 || length < 2 + count || input[2] == 0) {
        return 0;
    }
    std::size_t content = 0;
    for (std::size_t i = 0; i < count; ++i) {
        content = (content << 8) | input[2 + i];
    }
    // The fewest bytes: one byte of long form only for 128 and more.
    if (content < 0x80 || 2 + count + content != length) {
        return 0;
    }
    return 2 + count;
}

// The string types whose values X509_NAME turns into UTF-8 for the
// canonical form of a name; that turning is the one step of it that can
// refuse a value (a BMPString of an odd length, a UTF8String that is no
// UTF-8), and with it the certificate.
constexpr unsigned long kCanonicalTypes = B_ASN1_UTF8STRING | B_ASN1_BMPSTRING | B_ASN1_UNIVERSALSTRING |
                                          B_ASN1_PRINTABLESTRING | B_ASN1_T61STRING | B_ASN1_IA5STRING |
                                          B_ASN1_VISIBLESTRING;

// Whether X509_NAME would build the canonical form of the name.
bool NameCanonicalises(const OPENSSL_STACK* name)
{
    for (int i = 0; i < OPENSSL_sk_num(name); ++i) {
        const auto* rdn = static_cast<const OPENSSL_STACK*>(OPENSSL_sk_value(name, i));
        for (int j = 0; j < OPENSSL_sk_num(rdn); ++j) {
            const auto* entry = static_cast<const X509_NAME_ENTRY*>(OPENSSL_sk_value(rdn, j));
            const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
            if (value == nullptr) {
                return false;
            }
            if ((ASN1_tag2bit(value->type) & kCanonicalTypes) == 0) {
                continue;
            }
            unsigned char* utf8 = nullptr;
            const int length = ASN1_STRING_to_UTF8(&utf8, value);
            OPENSSL_free(utf8);
            if (length < 0) {
                return false;
            }
        }
    }
    return true;
}

// Whether the bytes at data are what libcrypto writes for value.
template <typename T>
bool EncodedAs(const unsigned char* data, std::size_t room, const T* value, const ASN1_ITEM* item,
               std::size_t& size)
{
    unsigned char* encoded = nullptr;
    const int encodedLength = ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(value), &encoded, item);
    const bool same = encodedLength > 0 && static_cast<std::size_t>(encodedLength) <= room &&
                      std::memcmp(data, encoded, static_cast<std::size_t>(encodedLength)) == 0;
    size = encodedLength > 0 ? static_cast<std::size_t>(encodedLength) : 0;
    OPENSSL_free(encoded);
    return same;
}

}  // namespace

bool TakesFastWay(const unsigned char* input, std::size_t length)
{
    const std::size_t header = CanonicalOuterHeader(input, length);
    if (header == 0 || length > static_cast<std::size_t>(INT32_MAX)) {
        return false;
    }
    ERR_set_mark();
    const unsigned char* reading = input;
    std::unique_ptr<AcceptedCertificate, FreeAccepted> certificate(reinterpret_cast<AcceptedCertificate*>(
        ASN1_item_d2i(nullptr, &reading, static_cast<long>(length), ASN1_ITEM_rptr(AcceptedCertificate))));
    const bool accepted = certificate != nullptr && reading == input + length &&
                          NameCanonicalises(certificate->toBeSigned.issuer) &&
                          NameCanonicalises(certificate->toBeSigned.subject);
    ERR_pop_to_mark();
    if (!accepted) {
        return false;
    }
    // What follows the to-be-signed part, as it stands and as libcrypto
    // would write it: the signature algorithm, then the signature.
    const ASN1_ENCODING& toBeSigned = certificate->toBeSigned.encoding;
    if (toBeSigned.enc == nullptr || toBeSigned.len <= 0 ||
        header + static_cast<std::size_t>(toBeSigned.len) > length) {
        return false;
    }
    std::size_t at = header + static_cast<std::size_t>(toBeSigned.len);
    std::size_t size = 0;
    if (!EncodedAs(input + at, length - at, &certificate->signatureAlgorithm, ASN1_ITEM_rptr(X509_ALGOR), size)) {
        return false;
    }
    at += size;
    return EncodedAs(input + at, length - at, &certificate->signature, ASN1_ITEM_rptr(ASN1_BIT_STRING), size) &&
           at + size == length;
}

std::string PemOfDer(const unsigned char* input, std::size_t length)
{
    static constexpr char kBegin[] = "-----BEGIN " PEM_STRING_X509 "-----\n";
    static constexpr char kEnd[] = "-----END " PEM_STRING_X509 "-----\n";
    // PEM_write_bio's encoder takes 48 bytes a line, the last line fewer.
    constexpr std::size_t kLine = 48;
    const std::size_t lines = (length + kLine - 1) / kLine;
    std::string text(sizeof kBegin - 1 + 4 * ((length + 2) / 3) + lines + sizeof kEnd - 1, '\0');
    char* at = &text[0];
    std::memcpy(at, kBegin, sizeof kBegin - 1);
    at += sizeof kBegin - 1;
    for (std::size_t done = 0; done < length; done += kLine) {
        const std::size_t chunk = length - done < kLine ? length - done : kLine;
        // EVP_EncodeBlock ends its characters with a zero byte, which the
        // line end then takes the place of.
        at += EVP_EncodeBlock(reinterpret_cast<unsigned char*>(at), input + done, static_cast<int>(chunk));
        *at++ = '\n';
    }
    std::memcpy(at, kEnd, sizeof kEnd - 1);
    return text;
}

bool WriteCertificateFast(const unsigned char* input, std::size_t length, BIO* out)
{
    if (!TakesFastWay(input, length)) {
        return false;
    }
    const std::string text = PemOfDer(input, length);
    return BIO_write(out, text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
}
