// What a .NET host writes when it exports without a password: the bags
// encrypted under the absent password (no password bytes at all, not the
// empty password's two zero bytes) and no MAC, as mono's
// X509Certificate2.Export(X509ContentType.Pkcs12) writes its certificate-only,
// collection, chain and key exports. The command line refuses such bundles:
// without a MAC it decrypts with the empty password. The Ex export opens them
// and gives the texts the command line gives for the same contents (the same
// bags under a MAC of the absent password, which it opens); the original
// export still does as the command line does.
#include <algorithm>
#include <string>
#include <vector>

#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include "calls.h"
#include "test_support.h"
#include "trn46ce.h"

namespace {

struct Material {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* authorities = nullptr;
    Material()
    {
        const std::string bundle = ReadFile(TestData("chain.p12"));
        const auto* data = reinterpret_cast<const unsigned char*>(bundle.data());
        PKCS12* opened = d2i_PKCS12(nullptr, &data, static_cast<long>(bundle.size()));
        EXPECT_EQ(PKCS12_parse(opened, "Secret-123", &key, &certificate, &authorities), 1);
        PKCS12_free(opened);
    }
    ~Material()
    {
        EVP_PKEY_free(key);
        X509_free(certificate);
        sk_X509_pop_free(authorities, X509_free);
    }
};


enum class Kind { CertificateOnly, Collection, Chain, Key };

// A bundle as mono writes it without a password: certificates under RC2-40,
// the key under 3DES, 2000 iterations, all under the absent password. With
// mac true the same bags get a SHA-1 MAC of the absent password.
std::string DotNetBundle(const Material& m, Kind kind, bool mac)
{
    const bool withKey = kind == Kind::Chain || kind == Kind::Key;
    const bool withAuthorities = kind == Kind::Collection || kind == Kind::Chain;
    PKCS12* made = PKCS12_create(nullptr, nullptr, withKey ? m.key : nullptr, m.certificate,
                                 withAuthorities ? m.authorities : nullptr, NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                                 NID_pbe_WithSHA1And40BitRC2_CBC, 2000, -1, 0);
    EXPECT_NE(made, nullptr);
    if (made == nullptr) {
        return {};
    }
    EXPECT_FALSE(PKCS12_mac_present(made));
    if (mac) {
        EXPECT_EQ(PKCS12_set_mac(made, nullptr, 0, nullptr, 0, 2000, EVP_sha1()), 1);
    }
    std::string encoded = BundleDer(made);
    PKCS12_free(made);
    return encoded;
}

// The legacy algorithms that .NET writes, RC2-40 for certificates, need the
// legacy provider in the test's own libcrypto, for the suite's tests.
class AbsentPassword : public WorkDirTest {
protected:
    static void SetUpTestSuite()
    {
        legacy_ = OSSL_PROVIDER_load(nullptr, "legacy");
        default_ = OSSL_PROVIDER_load(nullptr, "default");
    }
    static void TearDownTestSuite()
    {
        OSSL_PROVIDER_unload(legacy_);
        OSSL_PROVIDER_unload(default_);
    }
    void SetUp() override
    {
        WorkDirTest::SetUp();
        ASSERT_NE(legacy_, nullptr);
        ASSERT_NE(default_, nullptr);
    }

private:
    static OSSL_PROVIDER* legacy_;
    static OSSL_PROVIDER* default_;
};

OSSL_PROVIDER* AbsentPassword::legacy_ = nullptr;
OSSL_PROVIDER* AbsentPassword::default_ = nullptr;

TEST_F(AbsentPassword, TheExExportOpensWhatDotNetWrites)
{
    const Material m;
    const struct {
        Kind kind;
        const char* what;
        int certificates;
        int keys;
    } cases[] = {
        {Kind::CertificateOnly, "certificate only", 1, 0},
        {Kind::Collection, "collection", 3, 0},
        {Kind::Chain, "chain", 3, 1},
        {Kind::Key, "key", 1, 1},
    };
    for (const auto& c : cases) {
        const std::string bundle = DotNetBundle(m, c.kind, false);
        const std::string withMac = DotNetBundle(m, c.kind, true);
        ASSERT_FALSE(bundle.empty()) << c.what;
        const Split ex = CallPkcs12Ex(bundle, "");
        ASSERT_EQ(ex.result, QVIKE_OK) << c.what;
        // The texts of the same contents under a MAC, which every form opens.
        const Split reference = CallPkcs12Ex(withMac, "");
        ASSERT_EQ(reference.result, QVIKE_OK) << c.what;
        EXPECT_EQ(ex.certs, reference.certs) << c.what;
        EXPECT_EQ(ex.full, reference.full) << c.what;
        std::size_t certificates = 0;
        for (std::size_t at = ex.full.find("BEGIN CERTIFICATE"); at != std::string::npos;
             at = ex.full.find("BEGIN CERTIFICATE", at + 1)) {
            ++certificates;
        }
        EXPECT_EQ(certificates, static_cast<std::size_t>(c.certificates)) << c.what;
        EXPECT_EQ(ex.full.find("BEGIN PRIVATE KEY") != std::string::npos, c.keys == 1) << c.what;
#if !defined(_WIN32)
        WriteFile("with-mac.p12", withMac);
        EXPECT_EQ(ex.certs, OraclePkcs12("with-mac.p12", "", true)) << c.what;
        EXPECT_EQ(ex.full, OraclePkcs12("with-mac.p12", "", false)) << c.what;
        // The command line itself refuses the bundle as .NET writes it.
        WriteFile("dotnet.p12", bundle);
        EXPECT_NE(RunShell("openssl pkcs12 -legacy -in dotnet.p12 -passin pass: -nodes -out out.pem 2>/dev/null"), 0)
            << c.what;
        std::filesystem::remove("out.pem");
        std::filesystem::remove("dotnet.p12");
        std::filesystem::remove("with-mac.p12");
#endif
        // The original export follows the command line.
        EXPECT_NE(CallPkcs12(bundle, "").result, QVIKE_OK) << c.what;
    }
}

// The absent password is tried only for the empty one: a password given for
// such a bundle is wrong, and a bundle under a real password stays closed
// to the empty one.
TEST_F(AbsentPassword, OnlyTheEmptyPasswordStandsForTheAbsentOne)
{
    const Material m;
    EXPECT_EQ(CallPkcs12Ex(DotNetBundle(m, Kind::Key, false), "Secret-123").result, QVIKE_WRONG_PASSWORD);
    EXPECT_EQ(CallPkcs12Ex(ReadFile(TestData("no-mac.p12")), "").result, QVIKE_WRONG_PASSWORD);
}

// A bundle without a MAC whose parts answer to different passwords: the
// victim's certificate (or key) under the empty password, the attacker's
// under the absent one, as anyone who can change a bundle on its way can
// make it. The Ex export chooses the password once, at the first encrypted
// part, and a part that does not open under it fails the call, as
// PKCS12_parse does: the attacker's material never comes back beside the
// victim's, in either order of the parts.
struct MixedPart {
    X509* certificate;  // a part with this certificate, encrypted,
    EVP_PKEY* key;      // or a key encrypted in a plain part
    bool absent;        // under the absent password, else the empty one
};

std::string MixedBundle(std::vector<MixedPart> parts, bool reversed)
{
    if (reversed) {
        std::reverse(parts.begin(), parts.end());
    }
    constexpr int kCipher = NID_pbe_WithSHA1And3_Key_TripleDES_CBC;
    STACK_OF(PKCS7)* safes = nullptr;
    for (const MixedPart& part : parts) {
        const char* password = part.absent ? nullptr : "";
        STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
        if (part.key != nullptr) {
            EXPECT_NE(PKCS12_add_key(&bags, part.key, 0, 2000, kCipher, password), nullptr);
            EXPECT_NE(PKCS12_add_safe(&safes, bags, -1, 0, nullptr), 0);
        } else {
            EXPECT_NE(PKCS12_add_cert(&bags, part.certificate), nullptr);
            EXPECT_NE(PKCS12_add_safe(&safes, bags, kCipher, 2000, password), 0);
        }
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    }
    PKCS12* made = PKCS12_add_safes(safes, 0);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    EXPECT_NE(made, nullptr);
    std::string encoded = made != nullptr ? BundleDer(made) : std::string();
    PKCS12_free(made);
    return encoded;
}

TEST_F(AbsentPassword, PartsUnderDifferentPasswordsFailTheCall)
{
    const Material victim;
    EVP_PKEY* attackerKey = EVP_EC_gen("P-256");
    X509* attackerCertificate = sk_X509_value(victim.authorities, 0);
    ASSERT_NE(attackerKey, nullptr);
    ASSERT_NE(attackerCertificate, nullptr);
    const struct {
        const char* what;
        std::vector<MixedPart> parts;
    } cases[] = {
        {"certificates mixed", {{victim.certificate, nullptr, false}, {attackerCertificate, nullptr, true}}},
        {"the key mixed", {{victim.certificate, nullptr, false}, {nullptr, attackerKey, true}}},
        {"both keys",
         {{victim.certificate, nullptr, false}, {nullptr, victim.key, false}, {nullptr, attackerKey, true}}},
    };
    for (const auto& c : cases) {
        for (const bool reversed : {false, true}) {
            const std::string where = std::string(c.what) + (reversed ? ", the absent password first" : "");
            const std::string bundle = MixedBundle(c.parts, reversed);
            ASSERT_FALSE(bundle.empty()) << where;
            const Split ex = CallPkcs12Ex(bundle, "");
            EXPECT_EQ(ex.result, QVIKE_WRONG_PASSWORD) << where;
            EXPECT_EQ(ex.certsLength, 0) << where;
            EXPECT_EQ(ex.fullLength, 0) << where;
            EXPECT_NE(CallPkcs12(bundle, "").result, QVIKE_OK) << where;
        }
    }
    EVP_PKEY_free(attackerKey);
}

}  // namespace
