#include "certificate_fast_path.h"

#include <cstring>
#include <memory>

#include <openssl/asn1t.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

// A certificate as libcrypto's X509 item reads it, on the same items, but
// with the subject's public key as X509_PUBKEY reads it before it tries the
// key decoders: the algorithm and the bit string.
struct AcceptedKey {
    X509_ALGOR* algorithm;
    ASN1_BIT_STRING* key;
};

struct AcceptedToBeSigned {
    ASN1_INTEGER* version;
    ASN1_INTEGER serialNumber;
    X509_ALGOR signature;
    X509_NAME* issuer;
    X509_VAL validity;
    X509_NAME* subject;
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

ASN1_SEQUENCE_enc(AcceptedToBeSigned, encoding, 0) = {
    ASN1_EXP_OPT(AcceptedToBeSigned, version, ASN1_INTEGER, 0),
    ASN1_EMBED(AcceptedToBeSigned, serialNumber, ASN1_INTEGER),
    ASN1_EMBED(AcceptedToBeSigned, signature, X509_ALGOR),
    ASN1_SIMPLE(AcceptedToBeSigned, issuer, X509_NAME),
    ASN1_EMBED(AcceptedToBeSigned, validity, X509_VAL),
    ASN1_SIMPLE(AcceptedToBeSigned, subject, X509_NAME),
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

bool WriteCertificateFast(const unsigned char* input, std::size_t length, BIO* out)
{
    const std::size_t header = CanonicalOuterHeader(input, length);
    if (header == 0 || length > static_cast<std::size_t>(INT32_MAX)) {
        return false;
    }
    ERR_set_mark();
    const unsigned char* reading = input;
    std::unique_ptr<AcceptedCertificate, FreeAccepted> certificate(reinterpret_cast<AcceptedCertificate*>(
        ASN1_item_d2i(nullptr, &reading, static_cast<long>(length), ASN1_ITEM_rptr(AcceptedCertificate))));
    ERR_pop_to_mark();
    if (certificate == nullptr || reading != input + length) {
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
    if (!EncodedAs(input + at, length - at, &certificate->signature, ASN1_ITEM_rptr(ASN1_BIT_STRING), size) ||
        at + size != length) {
        return false;
    }
    // PEM_write_bio_X509 writes libcrypto's encoding, here the input, so.
    if (PEM_write_bio(out, PEM_STRING_X509, "", input, static_cast<long>(length)) <= 0) {
        (void)BIO_reset(out);
        return false;
    }
    return true;
}
