// QVIKE_DerToPemEx and QVIKE_Pkcs12Ex with the real tool runner: the same
// texts as the original exports (only never cut), their finer results, the
// sizes of their buffers, and no file anywhere.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "calls.h"
#include "test_support.h"
#include "trn46ce.h"

namespace fs = std::filesystem;

namespace {

class ExExports : public WorkDirTest {
protected:
    void TearDown() override
    {
        EXPECT_TRUE(DirectoryEntries().empty()) << "a file-free call left something in the folder";
        WorkDirTest::TearDown();
    }
};

// What the original export returns and what the Ex form returns must be the
// same texts: the certificates to the byte, the full text once its keys are
// decrypted (their salt and IV are new each time), to the byte without a
// password.
void ExpectSameTexts(const Split& original, const Split& ex, const std::string& password, const std::string& what)
{
    EXPECT_EQ(ex.certs, original.certs) << what;
    if (password.empty()) {
        EXPECT_EQ(ex.full, original.full) << what;
    } else {
        int ours = 0;
        int theirs = 0;
        EXPECT_EQ(DecryptKeys(ex.full, password, &ours), DecryptKeys(original.full, password, &theirs)) << what;
        EXPECT_EQ(ours, theirs) << what;
        EXPECT_EQ(ex.full.size(), original.full.size()) << what;
    }
}

// The committed bundles that the original export converts.
constexpr const char* kBundles[] = {
    "modern",         "legacy",           "chain",         "attributes", "no-key",
    "no-certificates", "no-mac",          "empty-password", "unicode-password",
    "long-password",  "bag-kinds",        "bag-kinds-plain", "older-form-password",
};

// Every committed certificate, those whose text is the base64 of the input
// and those whose text libcrypto encodes anew (trailing data, lengths not in
// DER's form, unusual signature parameters): the command line's text.
TEST_F(ExExports, EveryCommittedCertificateIsTheCommandLinesText)
{
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(TestData(""))) {
        if (entry.path().extension() != ".der") {
            continue;
        }
        const std::string name = entry.path().filename().string();
        const ConvertedEx ex = CallDerToPemEx(ReadFile(entry.path()));
        ASSERT_EQ(ex.result, QVIKE_OK) << name;
        EXPECT_EQ(ex.pem, OracleDerToPem(entry.path())) << name;
        ++seen;
    }
    EXPECT_GE(seen, 10);
}

// Names whose canonical form libcrypto builds or refuses to build: the
// issuer's common name retagged or given a byte that is no UTF-8. A BMPString
// or UniversalString of 23 bytes, or such a UTF8String, makes libcrypto
// refuse the certificate, and so does an OCTET STRING; a T61String or an
// IA5String does not.
// The Ex export gives what the original gives, and the command line.
TEST_F(ExExports, NamesAreAcceptedAsTheCommandLineAcceptsThem)
{
    const std::string der = ReadFile(TestData("rsa2048.der"));
    const std::size_t value = der.find("printer-01.test.invalid");
    ASSERT_NE(value, std::string::npos);
    ASSERT_EQ(der[value - 2], '\x0C');
    const struct {
        const char* what;
        std::size_t at;
        char byte;
        bool accepted;
    } cases[] = {
        {"BMPString of an odd length", value - 2, '\x1E', false},
        {"UniversalString of 23 bytes", value - 2, '\x1C', false},
        {"UTF8String with 0xFF", value, '\xFF', false},
        {"T61String", value - 2, '\x14', true},
        {"IA5String", value - 2, '\x16', true},
        {"OCTET STRING", value - 2, '\x04', false},
    };
    for (const auto& c : cases) {
        std::string changed = der;
        changed[c.at] = c.byte;
        const ConvertedEx ex = CallDerToPemEx(changed);
        const Converted original = CallDerToPem(changed);
        EXPECT_EQ(ex.result, c.accepted ? QVIKE_OK : QVIKE_INVALID_INPUT) << c.what;
        EXPECT_EQ(original.result, c.accepted ? QVIKE_OK : QVIKE_TOOL_FAILED) << c.what;
        EXPECT_EQ(ex.pem, original.pem) << c.what;
#if !defined(_WIN32)
        WriteFile("changed.der", changed);
        if (c.accepted) {
            EXPECT_EQ(ex.pem, OracleDerToPem("changed.der")) << c.what;
        } else {
            EXPECT_NE(RunShell("openssl x509 -inform DER -in changed.der -out /dev/null 2>/dev/null"), 0) << c.what;
        }
        fs::remove("changed.der");
#endif
    }
}

TEST_F(ExExports, CertificatesAreTheOriginalsTexts)
{
    for (const char* name : {"rsa2048.der", "ec-p256.der"}) {
        const std::string der = ReadFile(TestData(name));
        const Converted original = CallDerToPem(der);
        const ConvertedEx ex = CallDerToPemEx(der);
        ASSERT_EQ(original.result, QVIKE_OK) << name;
        EXPECT_EQ(ex.result, QVIKE_OK) << name;
        EXPECT_EQ(ex.pem, original.pem) << name;
        EXPECT_EQ(ex.pem, OracleDerToPem(TestData(name))) << name;
    }
}

TEST_F(ExExports, BundlesAreTheOriginalsTexts)
{
    for (const std::string name : kBundles) {
        const std::string bundle = ReadFile(TestData(name + ".p12"));
        const std::string password = BundlePassword(name);
        const Split original = CallPkcs12(bundle, password);
        const Split ex = CallPkcs12Ex(bundle, password);
        ASSERT_EQ(original.result, QVIKE_OK) << name;
        ASSERT_EQ(ex.result, QVIKE_OK) << name;
        ExpectSameTexts(original, ex, password, name);
        // The certificates alone: the same text, without the key's work.
        const Split certsOnly = CallPkcs12Ex(bundle, password, false);
        EXPECT_EQ(certsOnly.result, QVIKE_OK) << name;
        EXPECT_EQ(certsOnly.certs, original.certs) << name;
    }
}

// Every seed bundle of the fuzzer (every kind of bag and attribute under
// every protection, and the ones that cannot be written): the same outcome
// as the original export, and the same texts where it succeeds.
TEST_F(ExExports, FuzzSeedsGiveTheOriginalsOutcomes)
{
    int seeds = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(TRN46_SEED_DIR)) {
        const std::string seed = ReadFile(entry.path());
        ASSERT_FALSE(seed.empty());
        const std::string password = seed.substr(1, static_cast<unsigned char>(seed[0]));
        const std::string bundle = seed.substr(1 + password.size());
        const std::string what = entry.path().filename().string();
        const Split original = CallPkcs12(bundle, password);
        const Split ex = CallPkcs12Ex(bundle, password);
        if (original.result == QVIKE_TOOL_FAILED) {
            EXPECT_EQ(ex.result, QVIKE_INVALID_INPUT) << what;
            EXPECT_EQ(ex.certsLength, 0) << what;
            EXPECT_EQ(ex.fullLength, 0) << what;
        } else {
            ASSERT_EQ(original.result, QVIKE_OK) << what;
            ASSERT_EQ(ex.result, QVIKE_OK) << what;
            ExpectSameTexts(original, ex, password, what);
        }
        ++seeds;
    }
    EXPECT_GT(seeds, 0) << "no seed bundles in " << TRN46_SEED_DIR;
}

TEST_F(ExExports, FailuresAreToldApart)
{
    const std::string der = ReadFile(TestData("rsa2048.der"));
    const std::string modern = ReadFile(TestData("modern.p12"));
    const struct Case {
        const char* what;
        std::string bundle;
        std::string password;
        int32_t result;
    } cases[] = {
        {"a wrong password", modern, "Secret-124", QVIKE_WRONG_PASSWORD},
        {"no password for a bundle with one", modern, "", QVIKE_WRONG_PASSWORD},
        {"a wrong password, legacy algorithms", ReadFile(TestData("legacy.p12")), "x", QVIKE_WRONG_PASSWORD},
        {"a wrong password, no MAC", ReadFile(TestData("no-mac.p12")), "x", QVIKE_WRONG_PASSWORD},
        {"a certificate", der, "Secret-123", QVIKE_INVALID_INPUT},
        {"a cut bundle", modern.substr(0, modern.size() / 2), "Secret-123", QVIKE_INVALID_INPUT},
        {"garbage", std::string(300, '\x5a'), "", QVIKE_INVALID_INPUT},
        {"a secret bag that cannot be written", ReadFile(TestData("secret-certificate.p12")), "",
         QVIKE_INVALID_INPUT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CallPkcs12(c.bundle, c.password).result, QVIKE_TOOL_FAILED) << c.what;
        const Split ex = CallPkcs12Ex(c.bundle, c.password);
        EXPECT_EQ(ex.result, c.result) << c.what;
        EXPECT_EQ(ex.certsLength, 0) << c.what;
        EXPECT_EQ(ex.fullLength, 0) << c.what;
    }
    for (const std::string& input : {der.substr(0, 100), std::string("\x30\x00", 2), modern,
                                     OracleDerToPem(TestData("rsa2048.der"))}) {
        EXPECT_EQ(CallDerToPem(input).result, QVIKE_TOOL_FAILED);
        const ConvertedEx ex = CallDerToPemEx(input);
        EXPECT_EQ(ex.result, QVIKE_INVALID_INPUT);
        EXPECT_EQ(ex.length, 0);
    }
}

// What the original cuts or refuses comes back whole.
TEST_F(ExExports, WhatTheOriginalCutsComesBackWhole)
{
    const std::string largePem = OracleDerToPem(TestData("large.der"));
    ASSERT_GT(largePem.size(), static_cast<std::size_t>(QVIKE_MAX_BYTES));
    EXPECT_EQ(CallDerToPem(ReadFile(TestData("large.der"))).pem, largePem.substr(0, QVIKE_MAX_BYTES));
    EXPECT_EQ(CallDerToPemEx(ReadFile(TestData("large.der"))).pem, largePem);

    // Certificates whose text is longer than the original's buffers, and a
    // bundle longer than its inputs may be.
    for (const char* name : {"large", "long-chain"}) {
        const fs::path path = TestData(std::string(name) + ".p12");
        const std::string bundle = ReadFile(path);
        const std::string password = BundlePassword(name);
        const Split ex = CallPkcs12Ex(bundle, password);
        ASSERT_EQ(ex.result, QVIKE_OK) << name;
        EXPECT_EQ(ex.certs, OraclePkcs12(path, password, true)) << name;
        EXPECT_EQ(DecryptKeys(ex.full, password), DecryptKeys(OraclePkcs12(path, password, false), password)) << name;
    }
    const std::string longChain = ReadFile(TestData("long-chain.p12"));
    ASSERT_GT(longChain.size(), static_cast<std::size_t>(QVIKE_MAX_BYTES));
    EXPECT_EQ(CallPkcs12(longChain, BundlePassword("long-chain")).result, QVIKE_BAD_LENGTH);
}

// The modern bundle's certificate and key in a new bundle under password.
std::string RebuiltBundle(const std::string& password)
{
    const std::string original = ReadFile(TestData("modern.p12"));
    const auto* data = reinterpret_cast<const unsigned char*>(original.data());
    PKCS12* opened = d2i_PKCS12(nullptr, &data, static_cast<long>(original.size()));
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    EXPECT_EQ(PKCS12_parse(opened, BundlePassword("modern").c_str(), &key, &certificate, nullptr), 1);
    PKCS12* rebuilt = PKCS12_create(password.c_str(), "printer", key, certificate, nullptr, 0, 0, 0, 0, 0);
    std::string encoded = BundleDer(rebuilt);
    PKCS12_free(rebuilt);
    PKCS12_free(opened);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return encoded;
}

// The password is all its bytes: those the original must refuse work here,
// and only a zero byte, which a bundle's password cannot hold, is refused.
TEST_F(ExExports, PasswordIsAllItsBytes)
{
    const std::string plain = "Secret-123";
    const Split reference = CallPkcs12(RebuiltBundle(plain), plain);
    ASSERT_EQ(reference.result, QVIKE_OK);
    const struct Case {
        std::string password;
        int32_t original;  // what the original export makes of it
    } cases[] = {
        {"Secret\n123", QVIKE_BAD_LENGTH},
        {"Secret\x1a" "123", QVIKE_BAD_LENGTH},
        {"\r\n", QVIKE_BAD_LENGTH},
        {"Secret-123\r", QVIKE_OK},
    };
    for (const Case& c : cases) {
        const std::string& password = c.password;
        const std::string bundle = RebuiltBundle(password);
        ASSERT_FALSE(bundle.empty());
        EXPECT_EQ(CallPkcs12(bundle, password).result, c.original);
        const Split ex = CallPkcs12Ex(bundle, password);
        ASSERT_EQ(ex.result, QVIKE_OK);
        EXPECT_EQ(ex.certs, reference.certs);
        EXPECT_EQ(DecryptKeys(ex.full, password), DecryptKeys(reference.full, plain));
        // A password cut at its line end, as a password file would give it,
        // does not open the bundle.
        const std::string cut = password.substr(0, password.find_first_of("\n\x1a"));
        if (cut != password) {
            EXPECT_EQ(CallPkcs12Ex(bundle, cut).result, QVIKE_WRONG_PASSWORD);
        }
    }
    const std::string bundle = ReadFile(TestData("modern.p12"));
    std::vector<char> buffer(16384);
    int32_t certsLength = -1;
    int32_t fullLength = -1;
    EXPECT_EQ(QVIKE_Pkcs12Ex(reinterpret_cast<const uint8_t*>(bundle.data()), static_cast<int32_t>(bundle.size()),
                             "Secret\0-123", 11, buffer.data(), 8000, &certsLength, buffer.data() + 8000, 8000,
                             &fullLength),
              QVIKE_BAD_LENGTH);
    EXPECT_EQ(certsLength, 0);
    EXPECT_EQ(fullLength, 0);
}

// Without full, the key is neither decrypted nor written: a bundle whose key
// does not decrypt still gives its certificates.
TEST_F(ExExports, CertificatesAloneDoNotTouchTheKey)
{
    const std::string original = ReadFile(TestData("modern.p12"));
    const auto* data = reinterpret_cast<const unsigned char*>(original.data());
    PKCS12* opened = d2i_PKCS12(nullptr, &data, static_cast<long>(original.size()));
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    ASSERT_EQ(PKCS12_parse(opened, "Secret-123", &key, &certificate, nullptr), 1);
    // The certificate under one password, the key under another, no MAC.
    STACK_OF(PKCS12_SAFEBAG)* certBags = nullptr;
    STACK_OF(PKCS12_SAFEBAG)* keyBags = nullptr;
    STACK_OF(PKCS7)* safes = nullptr;
    ASSERT_NE(PKCS12_add_cert(&certBags, certificate), nullptr);
    ASSERT_NE(PKCS12_add_key(&keyBags, key, 0, 2048, NID_aes_256_cbc, "other"), nullptr);
    ASSERT_EQ(PKCS12_add_safe(&safes, certBags, NID_aes_256_cbc, 2048, "Secret-123"), 1);
    ASSERT_EQ(PKCS12_add_safe(&safes, keyBags, -1, 0, nullptr), 1);
    PKCS12* split = PKCS12_add_safes(safes, 0);
    ASSERT_NE(split, nullptr);
    const std::string bundle = BundleDer(split);
    PKCS12_free(split);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    sk_PKCS12_SAFEBAG_pop_free(keyBags, PKCS12_SAFEBAG_free);
    sk_PKCS12_SAFEBAG_pop_free(certBags, PKCS12_SAFEBAG_free);
    PKCS12_free(opened);
    X509_free(certificate);
    EVP_PKEY_free(key);

    EXPECT_EQ(CallPkcs12Ex(bundle, "Secret-123").result, QVIKE_WRONG_PASSWORD);
    const Split certsOnly = CallPkcs12Ex(bundle, "Secret-123", false);
    EXPECT_EQ(certsOnly.result, QVIKE_OK);
    EXPECT_NE(certsOnly.certs.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
    EXPECT_EQ(certsOnly.certs.find("PRIVATE KEY"), std::string::npos);
}

// A buffer one byte short, exact or larger; capacity 0 with no buffer.
TEST_F(ExExports, BuffersOfEverySize)
{
    constexpr char kUntouched = 'Z';
    const std::string der = ReadFile(TestData("rsa2048.der"));
    const std::string pem = OracleDerToPem(TestData("rsa2048.der"));
    const auto needed = static_cast<int32_t>(pem.size());
    for (const int32_t capacity : {0, 1, needed - 1, needed, needed + 1, needed + 5000}) {
        std::vector<char> buffer(static_cast<std::size_t>(capacity) + 16, kUntouched);
        int32_t length = -1;
        char* const into = capacity == 0 ? nullptr : buffer.data();
        const int32_t result = QVIKE_DerToPemEx(reinterpret_cast<const uint8_t*>(der.data()),
                                                static_cast<int32_t>(der.size()), into, capacity, &length);
        EXPECT_EQ(length, needed) << capacity;
        const std::size_t written = result == QVIKE_OK ? pem.size() : 0;
        EXPECT_EQ(result, capacity >= needed ? QVIKE_OK : QVIKE_BUFFER_TOO_SMALL) << capacity;
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(written)), pem.substr(0, written));
        EXPECT_EQ(std::string(buffer.begin() + static_cast<long>(written), buffer.end()),
                  std::string(buffer.size() - written, kUntouched))
            << capacity << ": written past the text";
    }

    const std::string bundle = ReadFile(TestData("chain.p12"));
    const std::string password = BundlePassword("chain");
    const Split sizes = CallPkcs12Ex(bundle, password);
    ASSERT_EQ(sizes.result, QVIKE_OK);
    const int32_t certsNeeded = sizes.certsLength;
    const int32_t fullNeeded = sizes.fullLength;
    const struct Case {
        int32_t certs;
        int32_t full;
    } cases[] = {
        {0, 0},
        {certsNeeded - 1, fullNeeded},
        {certsNeeded, fullNeeded - 1},
        {certsNeeded, 0},
        {certsNeeded, fullNeeded},
        {certsNeeded + 1, fullNeeded + 1000},
    };
    for (const Case& c : cases) {
        std::vector<char> certs(static_cast<std::size_t>(c.certs) + 16, kUntouched);
        std::vector<char> full(static_cast<std::size_t>(c.full) + 16, kUntouched);
        int32_t certsLength = -1;
        int32_t fullLength = -1;
        const int32_t result = QVIKE_Pkcs12Ex(
            reinterpret_cast<const uint8_t*>(bundle.data()), static_cast<int32_t>(bundle.size()), password.data(),
            static_cast<int32_t>(password.size()), c.certs == 0 ? nullptr : certs.data(), c.certs, &certsLength,
            c.full == 0 ? nullptr : full.data(), c.full, &fullLength);
        const bool fits = c.certs >= certsNeeded && c.full >= fullNeeded;
        EXPECT_EQ(result, fits ? QVIKE_OK : QVIKE_BUFFER_TOO_SMALL) << c.certs << "/" << c.full;
        EXPECT_EQ(certsLength, certsNeeded) << c.certs << "/" << c.full;
        EXPECT_EQ(fullLength, fullNeeded) << c.certs << "/" << c.full;
        if (fits) {
            EXPECT_EQ(std::string(certs.data(), static_cast<std::size_t>(certsLength)), sizes.certs);
            EXPECT_EQ(DecryptKeys(std::string(full.data(), static_cast<std::size_t>(fullLength)), password),
                      DecryptKeys(sizes.full, password));
        } else {
            EXPECT_EQ(std::string(certs.begin(), certs.end()), std::string(certs.size(), kUntouched))
                << "nothing is written when a buffer is too small";
            EXPECT_EQ(std::string(full.begin(), full.end()), std::string(full.size(), kUntouched))
                << "nothing is written when a buffer is too small";
        }
    }
}

// Each length before its pointer, in the order of the arguments; nothing
// touched on 3 and 4.
TEST_F(ExExports, ArgumentsAreCheckedInOrder)
{
    const uint8_t input[4] = {0x30, 0x02, 0x05, 0x00};
    char buffer[8];
    int32_t length = -7;
    int32_t other = -7;
    EXPECT_EQ(QVIKE_DerToPemEx(nullptr, 0, nullptr, -1, nullptr), QVIKE_BAD_LENGTH);
    EXPECT_EQ(QVIKE_DerToPemEx(input, QVIKE_MAX_INPUT_EX + 1, buffer, 8, &length), QVIKE_BAD_LENGTH);
    EXPECT_EQ(QVIKE_DerToPemEx(nullptr, 4, buffer, -1, &length), QVIKE_NULL_ARGUMENT);
    EXPECT_EQ(QVIKE_DerToPemEx(input, 4, buffer, -1, nullptr), QVIKE_BAD_LENGTH);
    EXPECT_EQ(QVIKE_DerToPemEx(input, 4, nullptr, 8, &length), QVIKE_NULL_ARGUMENT);
    EXPECT_EQ(QVIKE_DerToPemEx(input, 4, buffer, 8, nullptr), QVIKE_NULL_ARGUMENT);
    EXPECT_EQ(length, -7);

    const struct Case {
        const char* what;
        const uint8_t* bundle;
        int32_t bundleLength;
        const char* password;
        int32_t passwordLength;
        char* certs;
        int32_t certsCapacity;
        int32_t* certsLength;
        char* full;
        int32_t fullCapacity;
        int32_t* fullLength;
        int32_t result;
    } cases[] = {
        {"no bundle, length 0", nullptr, 0, nullptr, -1, nullptr, -1, nullptr, nullptr, -1, nullptr, 3},
        {"bundle over the limit", input, QVIKE_MAX_INPUT_EX + 1, nullptr, 0, buffer, 8, &length, buffer, 8, &other, 3},
        {"no bundle", nullptr, 4, nullptr, -1, buffer, 8, &length, buffer, 8, &other, 4},
        {"password length -1", input, 4, nullptr, -1, nullptr, 8, nullptr, nullptr, 8, nullptr, 3},
        {"password length 257", input, 4, "x", QVIKE_MAX_PASSWORD + 1, buffer, 8, &length, buffer, 8, &other, 3},
        {"no password", input, 4, nullptr, 1, nullptr, -1, nullptr, nullptr, -1, nullptr, 4},
        {"certificates capacity -1", input, 4, nullptr, 0, nullptr, -1, nullptr, nullptr, 8, nullptr, 3},
        {"no certificates buffer", input, 4, nullptr, 0, nullptr, 8, &length, nullptr, -1, nullptr, 4},
        {"no certificates length", input, 4, nullptr, 0, buffer, 8, nullptr, nullptr, -1, nullptr, 4},
        {"full capacity -1", input, 4, nullptr, 0, buffer, 8, &length, nullptr, -1, nullptr, 3},
        {"no full buffer", input, 4, nullptr, 0, buffer, 8, &length, nullptr, 8, &other, 4},
        {"a full buffer without its length", input, 4, nullptr, 0, buffer, 8, &length, buffer, 8, nullptr, 4},
        {"no full at all: the certificates alone", input, 4, nullptr, 0, buffer, 8, &length, nullptr, 0, nullptr, 2},
    };
    for (const Case& c : cases) {
        length = -7;
        other = -7;
        EXPECT_EQ(QVIKE_Pkcs12Ex(c.bundle, c.bundleLength, c.password, c.passwordLength, c.certs, c.certsCapacity,
                                 c.certsLength, c.full, c.fullCapacity, c.fullLength),
                  c.result)
            << c.what;
        if (c.result == QVIKE_BAD_LENGTH || c.result == QVIKE_NULL_ARGUMENT) {
            EXPECT_EQ(length, -7) << c.what;
            EXPECT_EQ(other, -7) << c.what;
        }
    }
}

// A value that holds line breaks and a PEM block of its own adds no line
// and no block to either text, from either form of the export: its control
// characters are written escaped.
TEST_F(ExExports, ControlCharactersInValuesAreEscaped)
{
    for (const char* name : {"seed-control-characters", "seed-control-characters-mac"}) {
        const std::string seed = ReadFile(fs::path(TRN46_SEED_DIR) / name);
        ASSERT_FALSE(seed.empty()) << name;
        const std::string password = seed.substr(1, static_cast<unsigned char>(seed[0]));
        const std::string bundle = seed.substr(1 + password.size());
        for (const Split& s : {CallPkcs12(bundle, password), CallPkcs12Ex(bundle, password)}) {
            ASSERT_EQ(s.result, QVIKE_OK) << name;
            // The certificate, and in the full text the key: no other line
            // begins a PEM block.
            for (const auto& [text, blocks] : {std::pair(s.certs, 1u), std::pair(s.full, 2u)}) {
                std::size_t begun = text.rfind("-----BEGIN", 0) == 0 ? 1 : 0;
                for (std::size_t at = text.find("\n-----BEGIN"); at != std::string::npos;
                     at = text.find("\n-----BEGIN", at + 1)) {
                    ++begun;
                }
                EXPECT_EQ(begun, blocks) << name << ":\n" << text;
                EXPECT_NE(text.find("friendlyName: Printer\\0D\\0A-----BEGIN CERTIFICATE-----\\0AMAA=\\0A"),
                          std::string::npos)
                    << name << ":\n" << text;
                EXPECT_NE(text.find("tab\\09here, nul\\00, del\\7F"), std::string::npos) << name;
                EXPECT_NE(text.find("\\1B[31mred\\1B[0m"), std::string::npos) << name;
            }
        }
    }
}

}  // namespace
