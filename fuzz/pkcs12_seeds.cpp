// Builds PKCS#12 bundles with libcrypto's own builders: every kind of bag
// the runner's pkcs12 dump writes (keys, shrouded keys, certificates of each
// certificate type, CRLs, secrets of each secret type, nested safe contents)
// and every kind of attribute value it prints, under each way a bundle is
// protected (MAC and password, password without MAC, neither, the absent
// password).
//
//   pkcs12_seeds corpus DIR    fuzz_pkcs12 inputs in DIR: one byte with the
//                              password's length, the password, the bundle
//   pkcs12_seeds bundles DIR   the test bundles of tests/data in DIR, as NAME.p12
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

namespace {

constexpr char kPassword[] = "Secret-123";
// "Kennwort-Straße" as older writers of bundles took it: each byte of its
// UTF-8 form a character of its own.
constexpr char kOlderForm[] = "Kennwort-Stra\xC3\x83\xC2\x9F" "e";
constexpr int kIterations = 2048;
// An attribute type and a secret type that libcrypto has no name for.
constexpr char kUnknownOid[] = "1.3.6.1.4.1.55555.1.2";

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "pkcs12_seeds: %s\n", what);
    std::exit(1);
}

template <typename T>
T* Check(T* made, const char* what)
{
    if (made == nullptr) {
        Fail(what);
    }
    return made;
}

void CheckThat(int done, const char* what)
{
    if (done <= 0) {
        Fail(what);
    }
}

// DER of one TLV with a definite length.
std::string Tlv(unsigned char tag, const std::string& content)
{
    std::string length;
    if (content.size() < 0x80) {
        length += static_cast<char>(content.size());
    } else {
        for (std::size_t n = content.size(); n > 0; n >>= 8) {
            length.insert(length.begin(), static_cast<char>(n & 0xFF));
        }
        length.insert(length.begin(), static_cast<char>(0x80 | length.size()));
    }
    return static_cast<char>(tag) + length + content;
}

std::string Sequence(const std::string& content) { return Tlv(0x30, content); }
std::string Explicit0(const std::string& content) { return Tlv(0xA0, content); }

std::string Oid(const char* text)
{
    ASN1_OBJECT* object = Check(OBJ_txt2obj(text, 0), "an object identifier");
    unsigned char* der = nullptr;
    const int length = i2d_ASN1_OBJECT(object, &der);
    CheckThat(length, "an object identifier's DER");
    std::string encoded(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    ASN1_OBJECT_free(object);
    return encoded;
}

std::string Oid(int nid) { return Oid(OBJ_nid2sn(nid)); }

// DER of a value of the given universal type, its content bytes as given.
std::string Value(int type, const std::string& content)
{
    ASN1_STRING* string = Check(ASN1_STRING_type_new(type), "a value");
    CheckThat(ASN1_STRING_set(string, content.data(), static_cast<int>(content.size())), "a value's content");
    ASN1_TYPE* value = Check(ASN1_TYPE_new(), "a value");
    ASN1_TYPE_set(value, type, string);
    unsigned char* der = nullptr;
    const int length = i2d_ASN1_TYPE(value, &der);
    CheckThat(length, "a value's DER");
    std::string encoded(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    ASN1_TYPE_free(value);
    return encoded;
}

std::string BagDer(const PKCS12_SAFEBAG* bag)
{
    unsigned char* der = nullptr;
    const int length = i2d_PKCS12_SAFEBAG(bag, &der);
    CheckThat(length, "a bag's DER");
    std::string encoded(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return encoded;
}

// A bag that libcrypto has no builder for, parsed from its DER: a bag type,
// its value and the DER of its attributes (none when empty).
PKCS12_SAFEBAG* ParsedBag(int bagNid, const std::string& value, const std::string& attributes = "")
{
    const std::string der = Sequence(Oid(bagNid) + Explicit0(value) + attributes);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    return Check(d2i_PKCS12_SAFEBAG(nullptr, &p, static_cast<long>(der.size())), "a bag from its DER");
}

// A certificate, CRL or secret bag whose inner type is typeOid and whose
// value is the DER given.
PKCS12_SAFEBAG* TypedBag(int bagNid, const char* typeOid, const std::string& value,
                         const std::string& attributes = "")
{
    return ParsedBag(bagNid, Sequence(Oid(typeOid) + Explicit0(value)), attributes);
}

// The material the bags hold: an EC key, a self-signed certificate, a CRL.
struct Material {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    X509_CRL* crl = nullptr;
};

X509_NAME* TestName(const char* commonName)
{
    X509_NAME* name = Check(X509_NAME_new(), "a name");
    CheckThat(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>("TRN46 Test"), -1, -1, 0),
              "a name entry");
    CheckThat(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0),
              "a name entry");
    return name;
}

Material MakeMaterial()
{
    Material m;
    m.key = Check(EVP_EC_gen("P-256"), "a key");
    X509_NAME* name = TestName("Seed Bundle");

    m.certificate = Check(X509_new(), "a certificate");
    CheckThat(X509_set_version(m.certificate, X509_VERSION_3), "a version");
    CheckThat(ASN1_INTEGER_set(X509_get_serialNumber(m.certificate), 46), "a serial number");
    CheckThat(X509_set_subject_name(m.certificate, name) && X509_set_issuer_name(m.certificate, name), "names");
    CheckThat(X509_gmtime_adj(X509_getm_notBefore(m.certificate), 0) != nullptr &&
                  X509_gmtime_adj(X509_getm_notAfter(m.certificate), 3650L * 24 * 3600) != nullptr,
              "validity");
    CheckThat(X509_set_pubkey(m.certificate, m.key), "a public key");
    CheckThat(X509_sign(m.certificate, m.key, EVP_sha256()), "a signature");

    m.crl = Check(X509_CRL_new(), "a CRL");
    CheckThat(X509_CRL_set_version(m.crl, X509_CRL_VERSION_2), "a CRL version");
    CheckThat(X509_CRL_set_issuer_name(m.crl, name), "a CRL issuer");
    ASN1_TIME* now = Check(X509_gmtime_adj(nullptr, 0), "a time");
    CheckThat(X509_CRL_set1_lastUpdate(m.crl, now) && X509_CRL_set1_nextUpdate(m.crl, now), "CRL times");
    ASN1_TIME_free(now);
    CheckThat(X509_CRL_sign(m.crl, m.key, EVP_sha256()), "a CRL signature");
    X509_NAME_free(name);
    return m;
}

// An attribute with one value of the given type and content bytes.
void AddAttribute(PKCS12_SAFEBAG* bag, int nid, int type, const std::string& content)
{
    CheckThat(PKCS12_add1_attr_by_NID(bag, nid, type, reinterpret_cast<const unsigned char*>(content.data()),
                                      static_cast<int>(content.size())),
              "an attribute");
}

// Every kind of attribute value the dump prints, on one bag.
void AddEveryAttributeKind(PKCS12_SAFEBAG* bag)
{
    CheckThat(PKCS12_add_friendlyname_asc(bag, "Seed Bundle", -1), "a friendly name (BMPString)");
    CheckThat(PKCS12_add_localkeyid(bag, reinterpret_cast<unsigned char*>(const_cast<char*>("\x01\x02\xA0\xFF")), 4),
              "a local key ID (octet string)");
    CheckThat(PKCS12_add_CSPName_asc(bag, "TRN46 Seed CSP", -1), "a CSP name");
    AddAttribute(bag, NID_pkcs9_unstructuredName, V_ASN1_UTF8STRING, "Kartendrucker Straße");
    AddAttribute(bag, NID_key_usage, V_ASN1_BIT_STRING, "\x80");
    AddAttribute(bag, NID_pkcs9_challengePassword, V_ASN1_INTEGER, "\x2E");  // printed as unsupported
    CheckThat(PKCS12_add1_attr_by_NID(bag, NID_pkcs9_emailAddress, 0, nullptr, 0), "an attribute with no values");
    CheckThat(PKCS12_add1_attr_by_txt(bag, kUnknownOid, V_ASN1_IA5STRING,
                                      reinterpret_cast<const unsigned char*>("unknown"), 7),
              "an attribute of an unknown type");
}

// A secret bag of the given secret type holding a value of a given type.
PKCS12_SAFEBAG* SecretBag(const char* typeOid, int valueType, const std::string& content)
{
    return TypedBag(NID_secretBag, typeOid, Value(valueType, content));
}

// The bags of the every-kind bundle: two keys, certificates of each type,
// a CRL, secrets of every value kind, and safe contents nested in a bag.
// keyPassword protects the shrouded key (null: the absent password).
std::vector<PKCS12_SAFEBAG*> EveryKindOfBag(const Material& m, const char* keyPassword)
{
    std::vector<PKCS12_SAFEBAG*> bags;

    PKCS12_SAFEBAG* x509 = Check(PKCS12_SAFEBAG_create_cert(m.certificate), "a certificate bag");
    AddEveryAttributeKind(x509);
    bags.push_back(x509);
    // Certificates of the other types have their attributes shown only.
    PKCS12_SAFEBAG* sdsi = Check(PKCS12_item_pack_safebag(m.certificate, ASN1_ITEM_rptr(X509), NID_sdsiCertificate,
                                                          NID_certBag),
                                 "an SDSI certificate bag");
    CheckThat(PKCS12_add_friendlyname_asc(sdsi, "SDSI", -1), "a friendly name");
    AddAttribute(sdsi, NID_ms_csp_name, V_ASN1_BMPSTRING, "");  // an empty value
    bags.push_back(sdsi);
    // An empty set of attributes.
    bags.push_back(TypedBag(NID_certBag, kUnknownOid, Value(V_ASN1_OCTET_STRING, "other certificate"),
                            Tlv(0x31, "")));

    PKCS12_SAFEBAG* crl = Check(PKCS12_SAFEBAG_create_crl(m.crl), "a CRL bag");
    CheckThat(PKCS12_add_friendlyname_asc(crl, "CRL", -1), "a friendly name");
    bags.push_back(crl);

    PKCS8_PRIV_KEY_INFO* plain = Check(EVP_PKEY2PKCS8(m.key), "a PKCS#8 key");
    CheckThat(PKCS8_pkey_add1_attr_by_NID(plain, NID_key_usage, V_ASN1_BIT_STRING,
                                          reinterpret_cast<const unsigned char*>("\x10"), 1),
              "a key attribute");
    PKCS12_SAFEBAG* keyBag = Check(PKCS12_SAFEBAG_create0_p8inf(plain), "a key bag");
    CheckThat(PKCS12_add_friendlyname_utf8(keyBag, "Schlüssel", -1), "a friendly name from UTF-8");
    bags.push_back(keyBag);
    PKCS8_PRIV_KEY_INFO* info = Check(EVP_PKEY2PKCS8(m.key), "a PKCS#8 key");
    PKCS12_SAFEBAG* shrouded = Check(
        PKCS12_SAFEBAG_create_pkcs8_encrypt(NID_aes_256_cbc, keyPassword, keyPassword != nullptr ? -1 : 0, nullptr,
                                            0, kIterations, info),
        "a shrouded key bag");
    PKCS8_PRIV_KEY_INFO_free(info);
    CheckThat(PKCS12_add_localkeyid(shrouded, reinterpret_cast<unsigned char*>(const_cast<char*>("\x2E")), 1),
              "a local key ID");
    bags.push_back(shrouded);

    PKCS12_SAFEBAG* octets = Check(
        PKCS12_SAFEBAG_create_secret(NID_pkcs7_data, V_ASN1_OCTET_STRING,
                                     reinterpret_cast<const unsigned char*>("\x00\x01secret"), 8),
        "a secret bag");
    CheckThat(PKCS12_add_friendlyname_asc(octets, "Secret", -1), "a friendly name");
    bags.push_back(octets);
    bags.push_back(SecretBag(kUnknownOid, V_ASN1_BMPSTRING, std::string("\0S\0e\0e\0d", 8)));
    bags.push_back(SecretBag(OBJ_nid2sn(NID_pkcs9_unstructuredName), V_ASN1_UTF8STRING, "Straße"));
    bags.push_back(SecretBag(kUnknownOid, V_ASN1_BIT_STRING, "\x0F\xF0"));
    bags.push_back(SecretBag(kUnknownOid, V_ASN1_INTEGER, "\x2E"));

    // Safe contents in a bag: a certificate and a secret, one level down.
    PKCS12_SAFEBAG* inner[] = {
        Check(PKCS12_SAFEBAG_create_cert(m.certificate), "a certificate bag"),
        SecretBag(kUnknownOid, V_ASN1_UTF8STRING, "nested"),
    };
    CheckThat(PKCS12_add_friendlyname_asc(inner[0], "Nested", -1), "a friendly name");
    const std::string nested = Sequence(BagDer(inner[0]) + BagDer(inner[1]));
    PKCS12_SAFEBAG_free(inner[0]);
    PKCS12_SAFEBAG_free(inner[1]);
    PKCS12_SAFEBAG* safes = ParsedBag(NID_safeContentsBag, nested);
    CheckThat(PKCS12_add_friendlyname_asc(safes, "Safe Contents", -1), "a friendly name");
    bags.push_back(safes);
    return bags;
}

// A line break and a PEM block of its own: what a value that wants to add a
// certificate to a text holds.
constexpr char kInjected[] = "Printer\r\n-----BEGIN CERTIFICATE-----\nMAA=\n-----END CERTIFICATE-----\n";

// Bags whose text values hold control characters, in every kind of value
// that is printed as text: BMPString and UTF8String attributes of
// certificate and key bags, and secrets of both kinds.
std::vector<PKCS12_SAFEBAG*> ControlCharacters(const Material& m)
{
    PKCS12_SAFEBAG* certificate = Check(PKCS12_SAFEBAG_create_cert(m.certificate), "a certificate bag");
    CheckThat(PKCS12_add_friendlyname_asc(certificate, kInjected, -1), "a friendly name (BMPString)");
    constexpr char kControls[] = "tab\there, nul\0, del\x7f";
    AddAttribute(certificate, NID_pkcs9_unstructuredName, V_ASN1_UTF8STRING,
                 std::string(kControls, sizeof kControls - 1));
    CheckThat(PKCS12_add_CSPName_asc(certificate, "\x1b[31mred\x1b[0m", -1), "a CSP name");
    PKCS12_SAFEBAG* key = Check(PKCS12_SAFEBAG_create0_p8inf(Check(EVP_PKEY2PKCS8(m.key), "a PKCS#8 key")), "a key bag");
    CheckThat(PKCS12_add_friendlyname_utf8(key, "-----BEGIN PRIVATE KEY-----\n", -1), "a friendly name from UTF-8");
    return {certificate, key, SecretBag(kUnknownOid, V_ASN1_UTF8STRING, kInjected),
            SecretBag(kUnknownOid, V_ASN1_BMPSTRING, std::string("\0\n\0x", 4))};
}

// A certificate and its key, shrouded under keyPassword.
std::vector<PKCS12_SAFEBAG*> CertificateAndKey(const Material& m, const char* keyPassword)
{
    PKCS8_PRIV_KEY_INFO* info = Check(EVP_PKEY2PKCS8(m.key), "a PKCS#8 key");
    PKCS12_SAFEBAG* key = Check(PKCS12_SAFEBAG_create_pkcs8_encrypt(NID_aes_256_cbc, keyPassword, -1, nullptr, 0,
                                                                    kIterations, info),
                                "a shrouded key bag");
    PKCS8_PRIV_KEY_INFO_free(info);
    return {Check(PKCS12_SAFEBAG_create_cert(m.certificate), "a certificate bag"), key};
}

// A secret bag whose secret type is one that libcrypto reads as a
// certificate, CRL or SDSI certificate, not as a value of its own: a dump
// has nothing it could print for it.
std::vector<PKCS12_SAFEBAG*> OneSecretOfType(int secretType)
{
    ASN1_OCTET_STRING* content = Check(ASN1_OCTET_STRING_new(), "a value");
    CheckThat(ASN1_OCTET_STRING_set(content, reinterpret_cast<const unsigned char*>("\x30\x00"), 2), "a value");
    PKCS12_SAFEBAG* bag = Check(
        PKCS12_item_pack_safebag(content, ASN1_ITEM_rptr(ASN1_OCTET_STRING), secretType, NID_secretBag),
        "a secret bag");
    ASN1_OCTET_STRING_free(content);
    return {bag};
}

// How a bundle is protected.
enum class Protection {
    MacAndPassword,  // MAC and encrypted certificates under kPassword
    PasswordNoMac,   // certificates encrypted under kPassword, no MAC
    Plain,           // nothing encrypted, no MAC; the shrouded key under ""
    AbsentPassword,  // MAC and encryption under the absent password
};

// The bundle's DER. The bags of the first half go into an unencrypted part,
// the rest into one encrypted under the protection's password (if any).
std::string Bundle(std::vector<PKCS12_SAFEBAG*> bags, Protection protection, const char* given = kPassword)
{
    const char* password = protection == Protection::AbsentPassword ? nullptr
                           : protection == Protection::Plain         ? ""
                                                                     : given;
    const bool encrypted = protection != Protection::Plain;
    STACK_OF(PKCS7)* safes = nullptr;
    STACK_OF(PKCS12_SAFEBAG)* parts[2] = {sk_PKCS12_SAFEBAG_new_null(), sk_PKCS12_SAFEBAG_new_null()};
    for (std::size_t i = 0; i < bags.size(); ++i) {
        CheckThat(sk_PKCS12_SAFEBAG_push(parts[encrypted && 2 * i >= bags.size() ? 1 : 0], bags[i]), "a bag");
    }
    for (int i = 0; i < 2; ++i) {
        if (sk_PKCS12_SAFEBAG_num(parts[i]) > 0) {
            CheckThat(PKCS12_add_safe(&safes, parts[i], i == 0 ? -1 : NID_aes_256_cbc, kIterations, password),
                      "a part of the bundle");
        }
        sk_PKCS12_SAFEBAG_pop_free(parts[i], PKCS12_SAFEBAG_free);
    }
    PKCS12* bundle = Check(PKCS12_add_safes(safes, 0), "a bundle");
    sk_PKCS7_pop_free(safes, PKCS7_free);
    if (protection == Protection::MacAndPassword || protection == Protection::AbsentPassword) {
        CheckThat(PKCS12_set_mac(bundle, password, password != nullptr ? -1 : 0, nullptr, 0, kIterations,
                                 EVP_sha256()),
                  "a MAC");
    }
    unsigned char* der = nullptr;
    const int length = i2d_PKCS12(bundle, &der);
    CheckThat(length, "the bundle's DER");
    std::string encoded(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    PKCS12_free(bundle);
    return encoded;
}

void WriteFile(const std::string& path, const std::string& content)
{
    std::FILE* file = Check(std::fopen(path.c_str(), "wb"), "cannot write a file");
    CheckThat(std::fwrite(content.data(), 1, content.size(), file) == content.size(), "cannot write a file");
    CheckThat(std::fclose(file) == 0, "cannot write a file");
}

// A fuzz_pkcs12 input: the password's length as one byte, the password, the bundle.
void WriteSeed(const std::string& dir, const std::string& name, const std::string& password,
               const std::string& bundle)
{
    WriteFile(dir + "/" + name, static_cast<char>(password.size()) + password + bundle);
}

struct Crasher {
    const char* name;
    int secretType;
};
constexpr Crasher kCrashers[] = {
    {"secret-certificate", NID_x509Certificate},
    {"secret-crl", NID_x509Crl},
    {"secret-sdsi", NID_sdsiCertificate},
};

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode != "corpus" && mode != "bundles") {
        std::fprintf(stderr, "usage: pkcs12_seeds corpus|bundles DIR\n");
        return 2;
    }
    const std::string dir = argv[2];
    const Material m = MakeMaterial();

    if (mode == "bundles") {
        // tests/data: the every-kind bundle with MAC and password, the same
        // without any protection, a bundle made with the older form of a
        // password, and one bundle per secret type that has no printable
        // value.
        WriteFile(dir + "/bag-kinds.p12", Bundle(EveryKindOfBag(m, kPassword), Protection::MacAndPassword));
        WriteFile(dir + "/bag-kinds-plain.p12", Bundle(EveryKindOfBag(m, ""), Protection::Plain));
        WriteFile(dir + "/older-form-password.p12",
                  Bundle(CertificateAndKey(m, kOlderForm), Protection::MacAndPassword, kOlderForm));
        for (const Crasher& c : kCrashers) {
            WriteFile(dir + "/" + c.name + ".p12", Bundle(OneSecretOfType(c.secretType), Protection::Plain));
        }
    } else {
        WriteSeed(dir, "seed-bag-kinds-mac", kPassword,
                  Bundle(EveryKindOfBag(m, kPassword), Protection::MacAndPassword));
        WriteSeed(dir, "seed-bag-kinds-no-mac", kPassword,
                  Bundle(EveryKindOfBag(m, kPassword), Protection::PasswordNoMac));
        WriteSeed(dir, "seed-bag-kinds-plain", "", Bundle(EveryKindOfBag(m, ""), Protection::Plain));
        WriteSeed(dir, "seed-bag-kinds-absent", "",
                  Bundle(EveryKindOfBag(m, nullptr), Protection::AbsentPassword));
        WriteSeed(dir, "seed-control-characters", "", Bundle(ControlCharacters(m), Protection::Plain));
        WriteSeed(dir, "seed-control-characters-mac", kPassword,
                  Bundle(ControlCharacters(m), Protection::MacAndPassword));
        for (const Crasher& c : kCrashers) {
            const std::string name = std::string("seed-") + c.name;
            WriteSeed(dir, name, "", Bundle(OneSecretOfType(c.secretType), Protection::Plain));
            WriteSeed(dir, name + "-password", kPassword, Bundle(OneSecretOfType(c.secretType), Protection::Plain));
            WriteSeed(dir, name + "-mac", kPassword,
                      Bundle(OneSecretOfType(c.secretType), Protection::MacAndPassword));
        }
    }
    EVP_PKEY_free(m.key);
    X509_free(m.certificate);
    X509_CRL_free(m.crl);
    return 0;
}
