// Bundles that ask for too many, or too few, iterations of a key derivation:
// of their MAC, of an encrypted part under PBKDF2 or the PKCS#12 scheme, of
// a shrouded key; and bundles under scrypt, whose cost is N·r·p. Each is
// refused before any derivation, by both forms of the export; the counts and
// costs that real exporters write still open.
#include <chrono>
#include <cstdint>
#include <string>

#include <openssl/asn1t.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <openssl/evp.h>

#include "calls.h"
#include "test_support.h"
#include "trn46ce.h"

namespace {

constexpr char kPassword[] = "Secret-123";
constexpr int64_t kCap = 1000000;
// The cheapest count libcrypto writes out (a MAC count of 1 is left out).
constexpr int64_t kCheap = 2;

// Where a bundle's count stands.
enum class Where { Mac, Pbkdf2Part, Pkcs12KdfPart, ShroudedKey };

struct Material {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    Material()
    {
        const std::string bundle = ReadFile(TestData("modern.p12"));
        const auto* data = reinterpret_cast<const unsigned char*>(bundle.data());
        PKCS12* opened = d2i_PKCS12(nullptr, &data, static_cast<long>(bundle.size()));
        EXPECT_EQ(PKCS12_parse(opened, kPassword, &key, &certificate, nullptr), 1);
        PKCS12_free(opened);
    }
    ~Material()
    {
        EVP_PKEY_free(key);
        X509_free(certificate);
    }
};

// Sets the count in an algorithm's parameters: those of PBES2's PBKDF2, or
// of the PKCS#12 scheme. Only the count changes, so a part encrypted with a
// cheap count can stand for one with any count without that count's work.
void SetCount(X509_ALGOR* algorithm, int64_t count)
{
    if (OBJ_obj2nid(algorithm->algorithm) == NID_pbes2) {
        auto* pbes2 =
            static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter));
        ASSERT_NE(pbes2, nullptr);
        auto* pbkdf2 = static_cast<PBKDF2PARAM*>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbes2->keyfunc->parameter));
        ASSERT_NE(pbkdf2, nullptr);
        ASSERT_EQ(ASN1_INTEGER_set_int64(pbkdf2->iter, count), 1);
        ASSERT_NE(ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbkdf2, &pbes2->keyfunc->parameter), nullptr);
        ASSERT_NE(ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBE2PARAM), pbes2, &algorithm->parameter), nullptr);
        PBKDF2PARAM_free(pbkdf2);
        PBE2PARAM_free(pbes2);
    } else {
        auto* pbe = static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter));
        ASSERT_NE(pbe, nullptr);
        ASSERT_EQ(ASN1_INTEGER_set_int64(pbe->iter, count), 1);
        ASSERT_NE(ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBEPARAM), pbe, &algorithm->parameter), nullptr);
        PBEPARAM_free(pbe);
    }
}

// A bundle of the certificate (in a part encrypted as where says, else
// under PBKDF2) and the key (shrouded under PBKDF2), with a SHA-256 MAC. The
// count at where is count: made with that many iterations when real is true
// (it then opens), else made cheaply and the count written in afterwards.
std::string MakeBundle(const Material& m, Where where, int64_t count, bool real)
{
    const int64_t made = real ? count : kCheap;
    const auto at = [&](Where w) { return static_cast<int>(where == w ? made : 2048); };
    STACK_OF(PKCS12_SAFEBAG)* certificateBags = nullptr;
    STACK_OF(PKCS12_SAFEBAG)* keyBags = nullptr;
    PKCS12_add_cert(&certificateBags, m.certificate);
    PKCS12_SAFEBAG* key = PKCS12_add_key(&keyBags, m.key, 0, at(Where::ShroudedKey), NID_aes_256_cbc, kPassword);
    if (where == Where::ShroudedKey && !real) {
        X509_ALGOR* algorithm = nullptr;
        X509_SIG_getm(const_cast<X509_SIG*>(PKCS12_SAFEBAG_get0_pkcs8(key)), &algorithm, nullptr);
        SetCount(algorithm, count);
    }
    const int partCipher =
        where == Where::Pkcs12KdfPart ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : NID_aes_256_cbc;
    const int partCount = where == Where::Pkcs12KdfPart ? at(Where::Pkcs12KdfPart) : at(Where::Pbkdf2Part);
    STACK_OF(PKCS7)* safes = nullptr;
    PKCS12_add_safe(&safes, certificateBags, partCipher, partCount, kPassword);
    PKCS12_add_safe(&safes, keyBags, -1, 0, nullptr);
    if ((where == Where::Pbkdf2Part || where == Where::Pkcs12KdfPart) && !real) {
        SetCount(sk_PKCS7_value(safes, 0)->d.encrypted->enc_data->algorithm, count);
    }
    PKCS12* bundle = PKCS12_add_safes(safes, 0);
    PKCS12_set_mac(bundle, kPassword, -1, nullptr, 0, at(Where::Mac), EVP_sha256());
    if (where == Where::Mac && !real) {
        // The MAC's count is the bundle's own object; it is written over.
        const ASN1_INTEGER* iterations = nullptr;
        PKCS12_get0_mac(nullptr, nullptr, nullptr, &iterations, bundle);
        EXPECT_EQ(ASN1_INTEGER_set_int64(const_cast<ASN1_INTEGER*>(iterations), count), 1);
    }
    std::string encoded = BundleDer(bundle);
    PKCS12_free(bundle);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    sk_PKCS12_SAFEBAG_pop_free(keyBags, PKCS12_SAFEBAG_free);
    sk_PKCS12_SAFEBAG_pop_free(certificateBags, PKCS12_SAFEBAG_free);
    return encoded;
}

double SecondsOf(const std::string& bundle, int32_t* exResult, int32_t* originalResult)
{
    const auto start = std::chrono::steady_clock::now();
    *exResult = CallPkcs12Ex(bundle, kPassword).result;
    *originalResult = CallPkcs12(bundle, kPassword).result;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class IterationLimits : public WorkDirTest {};

TEST_F(IterationLimits, CountsOutsideTheBoundsAreRefusedAtOnce)
{
    const Material m;
    int32_t ex = -1;
    int32_t original = -1;
    const double normal = SecondsOf(MakeBundle(m, Where::Mac, 2048, true), &ex, &original);
    ASSERT_EQ(ex, QVIKE_OK);
    ASSERT_EQ(original, QVIKE_OK);
    const struct {
        Where where;
        const char* what;
    } places[] = {
        {Where::Mac, "the MAC"},
        {Where::Pbkdf2Part, "a part under PBKDF2"},
        {Where::Pkcs12KdfPart, "a part under the PKCS#12 scheme"},
        {Where::ShroudedKey, "a shrouded key"},
    };
    for (const auto& place : places) {
        for (const int64_t count : {int64_t {0}, int64_t {-1}, int64_t {2147483647}, kCap + 1}) {
            const std::string bundle = MakeBundle(m, place.where, count, false);
            ASSERT_FALSE(bundle.empty());
            const double seconds = SecondsOf(bundle, &ex, &original);
            EXPECT_EQ(ex, QVIKE_INVALID_INPUT) << place.what << ", " << count;
            EXPECT_EQ(original, QVIKE_TOOL_FAILED) << place.what << ", " << count;
            // Refused before the derivation: not slower than opening a
            // bundle of 2048 iterations (2^31-1 would take minutes).
            EXPECT_LT(seconds, 2 * normal + 0.05) << place.what << ", " << count;
        }
    }
    EXPECT_TRUE(DirectoryEntries().empty());
}

TEST_F(IterationLimits, CountsThatExportersWriteStillOpen)
{
    const Material m;
    for (const Where where : {Where::Mac, Where::Pbkdf2Part, Where::Pkcs12KdfPart, Where::ShroudedKey}) {
        for (const int64_t count : {int64_t {600000}, kCap}) {
            int32_t ex = -1;
            int32_t original = -1;
            SecondsOf(MakeBundle(m, where, count, true), &ex, &original);
            EXPECT_EQ(ex, QVIKE_OK) << static_cast<int>(where) << ", " << count;
            EXPECT_EQ(original, QVIKE_OK) << static_cast<int>(where) << ", " << count;
        }
    }
}

// Counts that are each within the bound but too many in all: a MAC, a part
// and four keys of 1,000,000 iterations each. The certificates alone (2 of
// the 6 million) still come back.
TEST_F(IterationLimits, ManyDerivationsAreBoundedInAll)
{
    const Material m;
    STACK_OF(PKCS12_SAFEBAG)* certificateBags = nullptr;
    STACK_OF(PKCS12_SAFEBAG)* keyBags = nullptr;
    PKCS12_add_cert(&certificateBags, m.certificate);
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(PKCS12_add_key(&keyBags, m.key, 0, static_cast<int>(kCap), NID_aes_256_cbc, kPassword), nullptr);
    }
    STACK_OF(PKCS7)* safes = nullptr;
    ASSERT_EQ(PKCS12_add_safe(&safes, certificateBags, NID_aes_256_cbc, static_cast<int>(kCap), kPassword), 1);
    ASSERT_EQ(PKCS12_add_safe(&safes, keyBags, -1, 0, nullptr), 1);
    PKCS12* made = PKCS12_add_safes(safes, 0);
    ASSERT_EQ(PKCS12_set_mac(made, kPassword, -1, nullptr, 0, static_cast<int>(kCap), EVP_sha256()), 1);
    const std::string bundle = BundleDer(made);
    PKCS12_free(made);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    sk_PKCS12_SAFEBAG_pop_free(keyBags, PKCS12_SAFEBAG_free);
    sk_PKCS12_SAFEBAG_pop_free(certificateBags, PKCS12_SAFEBAG_free);

    EXPECT_EQ(CallPkcs12Ex(bundle, kPassword).result, QVIKE_INVALID_INPUT);
    EXPECT_EQ(CallPkcs12(bundle, kPassword).result, QVIKE_TOOL_FAILED);
    const Split certificates = CallPkcs12Ex(bundle, kPassword, false);
    EXPECT_EQ(certificates.result, QVIKE_OK);
    EXPECT_NE(certificates.certs.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
}

// scrypt's bound: the most N·r·p of one derivation, and of one call.
constexpr uint64_t kScryptCap = uint64_t {1} << 20;
constexpr uint64_t kScryptN = 16384;
constexpr uint64_t kScryptR = 8;

// Sets p in the scrypt parameters of a PBES2 algorithm, as SetCount does
// for a count: the part was encrypted with another p.
void SetScryptP(X509_ALGOR* algorithm, uint64_t p)
{
    auto* pbes2 = static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter));
    ASSERT_NE(pbes2, nullptr);
    ASSERT_EQ(OBJ_obj2nid(pbes2->keyfunc->algorithm), NID_id_scrypt);
    auto* scrypt = static_cast<SCRYPT_PARAMS*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), pbes2->keyfunc->parameter));
    ASSERT_NE(scrypt, nullptr);
    ASSERT_EQ(ASN1_INTEGER_set_uint64(scrypt->parallelizationParameter, p), 1);
    ASSERT_NE(ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), scrypt, &pbes2->keyfunc->parameter), nullptr);
    ASSERT_NE(ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBE2PARAM), pbes2, &algorithm->parameter), nullptr);
    SCRYPT_PARAMS_free(scrypt);
    PBE2PARAM_free(pbes2);
}

// A bundle whose certificate part and shrouded keys are under PBES2 with
// AES-256-CBC and scrypt (N 16384, r 8, p), with a SHA-512 MAC of
// macCount iterations. The derivations are made with p = made (cheap when
// it is 1) and writtenP is written in afterwards, unless it is 0.
std::string MakeScryptBundle(const Material& m, uint64_t made, uint64_t writtenP, int keys = 1,
                             int macCount = 1000000)
{
    const auto algorithm = [made] {
        return PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), nullptr, 0, nullptr, kScryptN, kScryptR, made);
    };
    STACK_OF(PKCS12_SAFEBAG)* certificateBags = nullptr;
    PKCS12_add_cert(&certificateBags, m.certificate);
    STACK_OF(PKCS12_SAFEBAG)* keyBags = sk_PKCS12_SAFEBAG_new_null();
    for (int i = 0; i < keys; ++i) {
        PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(m.key);
        X509_ALGOR* keyAlgorithm = algorithm();
        X509_SIG* shrouded = PKCS8_set0_pbe(kPassword, -1, info, keyAlgorithm);
        PKCS8_PRIV_KEY_INFO_free(info);
        EXPECT_NE(shrouded, nullptr);
        if (writtenP != 0) {
            X509_ALGOR* written = nullptr;
            X509_SIG_getm(shrouded, &written, nullptr);
            SetScryptP(written, writtenP);
        }
        sk_PKCS12_SAFEBAG_push(keyBags, PKCS12_SAFEBAG_create0_pkcs8(shrouded));
    }
    // The encrypted part, as libcrypto's PKCS12_pack_p7encdata makes it,
    // under an algorithm of its own choosing.
    PKCS7* part = PKCS7_new();
    PKCS7_set_type(part, NID_pkcs7_encrypted);
    X509_ALGOR* partAlgorithm = algorithm();
    ASN1_OCTET_STRING* encrypted = PKCS12_item_i2d_encrypt(partAlgorithm, ASN1_ITEM_rptr(PKCS12_SAFEBAGS), kPassword,
                                                           -1, certificateBags, 1);
    EXPECT_NE(encrypted, nullptr);
    ASN1_INTEGER_set(part->d.encrypted->version, 0);
    X509_ALGOR_free(part->d.encrypted->enc_data->algorithm);
    part->d.encrypted->enc_data->algorithm = partAlgorithm;
    ASN1_OCTET_STRING_free(part->d.encrypted->enc_data->enc_data);
    part->d.encrypted->enc_data->enc_data = encrypted;
    if (writtenP != 0) {
        SetScryptP(partAlgorithm, writtenP);
    }
    STACK_OF(PKCS7)* safes = sk_PKCS7_new_null();
    sk_PKCS7_push(safes, part);
    PKCS12_add_safe(&safes, keyBags, -1, 0, nullptr);
    PKCS12* bundle = PKCS12_add_safes(safes, 0);
    EXPECT_EQ(PKCS12_set_mac(bundle, kPassword, -1, nullptr, 0, macCount, EVP_sha512()), 1);
    std::string encoded = BundleDer(bundle);
    PKCS12_free(bundle);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    sk_PKCS12_SAFEBAG_pop_free(keyBags, PKCS12_SAFEBAG_free);
    sk_PKCS12_SAFEBAG_pop_free(certificateBags, PKCS12_SAFEBAG_free);
    return encoded;
}

// What scrypt bundles of the usual cost give: the command line's texts, from
// both forms of the export. Before scrypt's cost was counted such a bundle
// was refused for asking for 0 iterations.
TEST_F(IterationLimits, ScryptBundlesOpenAsTheCommandLineOpensThem)
{
    const Material m;
    const std::string bundle = MakeScryptBundle(m, 1, 0);
    ASSERT_FALSE(bundle.empty());
    const Split ex = CallPkcs12Ex(bundle, kPassword);
    const Split original = CallPkcs12(bundle, kPassword);
    ASSERT_EQ(ex.result, QVIKE_OK);
    ASSERT_EQ(original.result, QVIKE_OK);
    EXPECT_EQ(ex.certs, original.certs);
    EXPECT_EQ(DecryptKeys(ex.full, kPassword), DecryptKeys(original.full, kPassword));
#if !defined(_WIN32)
    WriteFile("scrypt.p12", bundle);
    EXPECT_EQ(ex.certs, OraclePkcs12("scrypt.p12", kPassword, true));
    int keys = 0;
    EXPECT_EQ(DecryptKeys(ex.full, kPassword, &keys), DecryptKeys(OraclePkcs12("scrypt.p12", kPassword, false), kPassword));
    EXPECT_EQ(keys, 1);
#endif
}

// N·r·p at the cap opens (p 8); above it (p 16, 16 and 2^32-1, written over
// a cheap p) the bundle is refused before any derivation, by both forms.
TEST_F(IterationLimits, ScryptCostIsBounded)
{
    const Material m;
    const uint64_t capP = kScryptCap / (kScryptN * kScryptR);
    int32_t ex = -1;
    int32_t original = -1;
    const double normal = SecondsOf(MakeBundle(m, Where::Mac, 2048, true), &ex, &original);
    SecondsOf(MakeScryptBundle(m, capP, 0, 1, 2048), &ex, &original);
    EXPECT_EQ(ex, QVIKE_OK);
    EXPECT_EQ(original, QVIKE_OK);
    for (const uint64_t p : {2 * capP, uint64_t {0xFFFFFFFF}}) {
        const double seconds = SecondsOf(MakeScryptBundle(m, 1, p, 1, 2048), &ex, &original);
        EXPECT_EQ(ex, QVIKE_INVALID_INPUT) << p;
        EXPECT_EQ(original, QVIKE_TOOL_FAILED) << p;
        EXPECT_LT(seconds, 2 * normal + 0.05) << p;
    }
    // Each derivation at the cap, five of them in a call (a part and four
    // keys): more than the call's bound. The certificates alone still come.
    const std::string many = MakeScryptBundle(m, capP, 0, 4, 2048);
    EXPECT_EQ(CallPkcs12Ex(many, kPassword).result, QVIKE_INVALID_INPUT);
    EXPECT_EQ(CallPkcs12(many, kPassword).result, QVIKE_TOOL_FAILED);
    EXPECT_EQ(CallPkcs12Ex(many, kPassword, false).result, QVIKE_OK);
}

}  // namespace
