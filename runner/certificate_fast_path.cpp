#include "certificate_fast_path.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include <openssl/asn1t.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

// A certificate as libcrypto's X509 item reads it, on the same items, but
// with the subject's public key as X509_PUBKEY reads it before it tries the
// key decoders: the algorithm and the bit string; and with each name as
// X509_NAME reads it before it builds its canonical form: a SEQUENCE OF SET
// OF X509_NAME_ENTRY. What building that form can refuse is checked after
// the parse (NamesCanonicalise). Each part that is always there is read
// into its parent rather than allocated on its own, and each name entry
// holds its value the same way: fewer allocations, the same items.
struct AcceptedKey {
    X509_ALGOR algorithm;
    ASN1_BIT_STRING key;
};

// A name entry as X509_NAME_ENTRY reads it: the attribute's type and value.
struct AcceptedEntry {
    ASN1_OBJECT* object;
    ASN1_STRING value;
};

struct AcceptedToBeSigned {
    ASN1_INTEGER* version;
    ASN1_INTEGER serialNumber;
    X509_ALGOR signature;
    OPENSSL_STACK* issuer;
    X509_VAL validity;
    OPENSSL_STACK* subject;
    AcceptedKey key;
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
    ASN1_EMBED(AcceptedKey, algorithm, X509_ALGOR),
    ASN1_EMBED(AcceptedKey, key, ASN1_BIT_STRING),
} static_ASN1_SEQUENCE_END(AcceptedKey)

ASN1_SEQUENCE(AcceptedEntry) = {
    ASN1_SIMPLE(AcceptedEntry, object, ASN1_OBJECT),
    ASN1_EMBED(AcceptedEntry, value, ASN1_PRINTABLE),
} static_ASN1_SEQUENCE_END(AcceptedEntry)

ASN1_ITEM_TEMPLATE(AcceptedRdn) = ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SET_OF, 0, RDNS, AcceptedEntry)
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
    ASN1_EMBED(AcceptedToBeSigned, key, AcceptedKey),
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
// canonical form of a name (also PrintableString, T61String, IA5String and
// VisibleString, whose each byte is one character that UTF-8 always
// holds); that turning is the one step of it that can refuse a value (a
// BMPString of an odd length, a UTF8String that is no UTF-8), and with it
// the certificate.
constexpr unsigned long kRefusableTypes = B_ASN1_UTF8STRING | B_ASN1_BMPSTRING | B_ASN1_UNIVERSALSTRING;

// The form in which ASN1_STRING_to_UTF8 reads a value of one of those
// types: by the width of its characters.
int CharacterForm(int type)
{
    switch (type) {
    case V_ASN1_BMPSTRING:
        return MBSTRING_BMP;
    case V_ASN1_UNIVERSALSTRING:
        return MBSTRING_UNIV;
    default:
        return MBSTRING_UTF8;
    }
}

// Whether X509_NAME would build the canonical form of the name. Each value
// is checked as ASN1_STRING_to_UTF8 checks it before it converts, with no
// output asked for, so no copy is made: once checked, the conversion itself
// can fail only for want of memory, or for a value of a gigabyte and more,
// which is left to the full way.
bool NameCanonicalises(const OPENSSL_STACK* name)
{
    for (int i = 0; i < OPENSSL_sk_num(name); ++i) {
        const auto* rdn = static_cast<const OPENSSL_STACK*>(OPENSSL_sk_value(name, i));
        for (int j = 0; j < OPENSSL_sk_num(rdn); ++j) {
            const ASN1_STRING* value = &static_cast<const AcceptedEntry*>(OPENSSL_sk_value(rdn, j))->value;
            if (value->length > (1 << 30)) {
                return false;
            }
            if ((ASN1_tag2bit(value->type) & kRefusableTypes) != 0 &&
                ASN1_mbstring_copy(nullptr, value->data, value->length, CharacterForm(value->type),
                                   B_ASN1_UTF8STRING) < 0) {
                return false;
            }
        }
    }
    return true;
}

// Whether the bytes at data are what libcrypto writes for value. The
// encoding goes to the stack where it fits, as the signature algorithm and
// the signature of nearly every certificate do.
template <typename T>
bool EncodedAs(const unsigned char* data, std::size_t room, const T* value, const ASN1_ITEM* item,
               std::size_t& size)
{
    const auto* asn1 = reinterpret_cast<const ASN1_VALUE*>(value);
    const int encodedLength = ASN1_item_i2d(asn1, nullptr, item);
    size = encodedLength > 0 ? static_cast<std::size_t>(encodedLength) : 0;
    if (size == 0 || size > room) {
        return false;
    }
    unsigned char onStack[1100];
    unsigned char* encoded = nullptr;
    if (size <= sizeof onStack) {
        unsigned char* at = onStack;
        if (ASN1_item_i2d(asn1, &at, item) != encodedLength) {
            return false;
        }
        return std::memcmp(data, onStack, size) == 0;
    }
    const bool same = ASN1_item_i2d(asn1, &encoded, item) == encodedLength && std::memcmp(data, encoded, size) == 0;
    OPENSSL_free(encoded);
    return same;
}

// Base64 as PEM_write_bio writes it, two characters at a time: the pair for
// each 12 bits of the input.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct CharacterPairs {
    char pair[4096][2];
};

constexpr CharacterPairs MakeCharacterPairs()
{
    CharacterPairs table {};
    for (int bits = 0; bits < 4096; ++bits) {
        table.pair[bits][0] = kBase64[bits >> 6];
        table.pair[bits][1] = kBase64[bits & 63];
    }
    return table;
}

constexpr CharacterPairs kPairs = MakeCharacterPairs();

// Writes the base64 of the length bytes at input (padded with '=' to a
// multiple of four characters) and returns where the characters end.
char* WriteBase64(const unsigned char* input, std::size_t length, char* text)
{
    std::size_t done = 0;
    // Six bytes at a time: eight characters, written at once.
    for (; done + 6 <= length; done += 6) {
        const unsigned char* in = input + done;
        const std::uint64_t bits = (std::uint64_t {in[0]} << 40) | (std::uint64_t {in[1]} << 32) |
                                   (std::uint64_t {in[2]} << 24) | (std::uint64_t {in[3]} << 16) |
                                   (std::uint64_t {in[4]} << 8) | in[5];
        char eight[8];
        std::memcpy(eight, kPairs.pair[bits >> 36], 2);
        std::memcpy(eight + 2, kPairs.pair[(bits >> 24) & 0xFFF], 2);
        std::memcpy(eight + 4, kPairs.pair[(bits >> 12) & 0xFFF], 2);
        std::memcpy(eight + 6, kPairs.pair[bits & 0xFFF], 2);
        std::memcpy(text, eight, 8);
        text += 8;
    }
    for (; done + 3 <= length; done += 3) {
        const unsigned bits = (unsigned {input[done]} << 16) | (unsigned {input[done + 1]} << 8) | input[done + 2];
        std::memcpy(text, kPairs.pair[bits >> 12], 2);
        std::memcpy(text + 2, kPairs.pair[bits & 0xFFF], 2);
        text += 4;
    }
    if (done < length) {
        const bool two = length - done == 2;
        const unsigned bits = (unsigned {input[done]} << 16) | (two ? unsigned {input[done + 1]} << 8 : 0);
        std::memcpy(text, kPairs.pair[bits >> 12], 2);
        text[2] = two ? kBase64[(bits >> 6) & 63] : '=';
        text[3] = '=';
        text += 4;
    }
    return text;
}

constexpr char kBegin[] = "-----BEGIN " PEM_STRING_X509 "-----\n";
constexpr char kEnd[] = "-----END " PEM_STRING_X509 "-----\n";
// PEM_write_bio's encoder takes 48 bytes a line, the last line fewer.
constexpr std::size_t kLine = 48;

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

std::size_t PemSize(std::size_t length)
{
    const std::size_t lines = (length + kLine - 1) / kLine;
    return sizeof kBegin - 1 + 4 * ((length + 2) / 3) + lines + sizeof kEnd - 1;
}

void WritePem(const unsigned char* input, std::size_t length, char* text)
{
    std::memcpy(text, kBegin, sizeof kBegin - 1);
    text += sizeof kBegin - 1;
    for (std::size_t done = 0; done < length; done += kLine) {
        text = WriteBase64(input + done, length - done < kLine ? length - done : kLine, text);
        *text++ = '\n';
    }
    std::memcpy(text, kEnd, sizeof kEnd - 1);
}

bool WriteCertificateFast(const unsigned char* input, std::size_t length, BIO* out)
{
    if (!TakesFastWay(input, length)) {
        return false;
    }
    const std::size_t size = PemSize(length);
    const std::unique_ptr<char[]> text(new (std::nothrow) char[size]);
    if (text == nullptr) {
        return false;
    }
    WritePem(input, length, text.get());
    return BIO_write(out, text.get(), static_cast<int>(size)) == static_cast<int>(size);
}
