// Bundles that ask for too many, or too few, iterations of a key derivation:
// of their MAC, of an encrypted part under PBKDF2 or the PKCS#12 scheme, of
// a shrouded key. Each is refused before any derivation, by both forms of the
// export; the counts that real exporters write still open.
#include <chrono>
#include <cstdint>
#include <string>

#include <openssl/asn1t.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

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

}  // namespace
