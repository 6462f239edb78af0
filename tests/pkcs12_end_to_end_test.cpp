// QVIKE_Pkcs12 with the real tool runner, compared with the OpenSSL command
// line, and the runner's pkcs12 command on its own.
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"
#include "calls.h"
#include "run_tool.h"
#include "trn46ce.h"

namespace fs = std::filesystem;

namespace {

class Pkcs12EndToEnd : public WorkDirTest {
protected:
    int32_t Split(const std::string& bundle, const std::string& password)
    {
        const ::Split s = CallPkcs12(bundle, password);
        certs_ = s.certs;
        full_ = s.full;
        return s.result;
    }

    std::string certs_;
    std::string full_;
};

TEST_F(Pkcs12EndToEnd, BothTextsAreWhatTheCommandLineWrites)
{
    const struct Case {
        const char* bundle;
        int keys;  // private keys in the full text
    } cases[] = {
        {"modern", 1},          {"legacy", 1},         {"chain", 1},
        {"attributes", 1},      {"no-key", 0},         {"no-certificates", 1},
        {"no-mac", 1},          {"empty-password", 1}, {"unicode-password", 1},
        {"long-password", 1},   {"bag-kinds", 2},      {"bag-kinds-plain", 2},
        {"older-form-password", 1},
    };
    for (const Case& c : cases) {
        const fs::path bundle = TestData(std::string(c.bundle) + ".p12");
        const std::string password = BundlePassword(c.bundle);
        ASSERT_EQ(Split(ReadFile(bundle), password), 0) << c.bundle;
        EXPECT_EQ(certs_, OraclePkcs12(bundle, password, true)) << c.bundle;

        const std::string expected = OraclePkcs12(bundle, password, false);
        if (password.empty()) {
            // No password: the key is written unencrypted.
            EXPECT_EQ(full_, expected) << c.bundle;
        } else {
            int ours = 0;
            int theirs = 0;
            EXPECT_EQ(DecryptKeys(full_, password, &ours), DecryptKeys(expected, password, &theirs)) << c.bundle;
            EXPECT_EQ(ours, c.keys) << c.bundle;
            EXPECT_EQ(theirs, c.keys) << c.bundle;
            // The same protection: the encrypted texts differ only by salt and IV.
            EXPECT_EQ(full_.size(), expected.size()) << c.bundle;
        }
        EXPECT_NE(full_.find(c.keys > 0 ? "PRIVATE KEY-----" : "CERTIFICATE"), std::string::npos) << c.bundle;
        EXPECT_TRUE(DirectoryEntries().empty()) << c.bundle;
    }
}

TEST_F(Pkcs12EndToEnd, TextsOverTheLimitComeBackCut)
{
    const fs::path bundle = TestData("large.p12");
    const std::string expected = OraclePkcs12(bundle, "Secret-123", true);
    ASSERT_GT(expected.size(), 8190u);
    ASSERT_EQ(Split(ReadFile(bundle), "Secret-123"), 0);
    EXPECT_EQ(certs_, expected.substr(0, 8190));
    EXPECT_EQ(full_, expected.substr(0, 8190)) << "the bundle holds no key";
}

TEST_F(Pkcs12EndToEnd, WrongPasswordAndDamagedBundlesFail)
{
    const std::string modern = ReadFile(TestData("modern.p12"));
    std::string flipped = modern;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x01);
    const struct Case {
        const char* what;
        std::string bundle;
        std::string password;
    } cases[] = {
        {"wrong password", modern, "Secret-124"},
        {"no password for a protected bundle", modern, ""},
        {"wrong password, no MAC: the key cannot be decrypted", ReadFile(TestData("no-mac.p12")), "wrong"},
        {"truncated", modern.substr(0, modern.size() / 2), "Secret-123"},
        {"one bit flipped", flipped, "Secret-123"},
        {"garbage", std::string(700, '\x42'), "Secret-123"},
        {"a certificate, not a bundle", ReadFile(TestData("rsa2048.der")), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Split(c.bundle, c.password), 5) << c.what;
        EXPECT_TRUE(certs_.empty()) << c.what;
        EXPECT_TRUE(full_.empty()) << c.what;
        EXPECT_TRUE(DirectoryEntries().empty()) << c.what;
    }
}

// A secret bag whose secret type is the certificate, CRL or SDSI certificate
// identifier holds nothing libcrypto gives as a value (the command line
// crashes on it): the call fails cleanly, whatever the password.
TEST_F(Pkcs12EndToEnd, SecretWithoutAValueFails)
{
    for (const char* name : {"secret-certificate", "secret-crl", "secret-sdsi"}) {
        const std::string bundle = ReadFile(TestData(std::string(name) + ".p12"));
        for (const std::string password : {"", "Secret-123"}) {
            const ::Split s = CallPkcs12(bundle, password);
            EXPECT_EQ(s.result, 5) << name << " with password \"" << password << '"';
            EXPECT_EQ(s.certsLength, 0) << name;
            EXPECT_EQ(s.fullLength, 0) << name;
            EXPECT_TRUE(DirectoryEntries().empty()) << name;
        }
    }
}

// The runner's pkcs12 command on its own.
class Pkcs12Runner : public WorkDirTest {};

TEST_F(Pkcs12Runner, WrongPasswordIsTheLineTheLibraryKnows)
{
    WriteFile("in.p12", ReadFile(TestData("modern.p12")));
    WriteFile("pw", "Not-The-Password");
    EXPECT_NE(RunTool({"openssl.exe", "pkcs12", "-nokeys", "-in", "in.p12", "-out", "o", "-passin", "file:pw"}), 0);
    EXPECT_EQ(FirstDiagnosticsLine(), "Mac verify error: invalid password?\n");
    EXPECT_EQ(ReadFile("TRN46SL.err").find("Not-The-Password"), std::string::npos);
    EXPECT_FALSE(fs::exists("o"));
}

TEST_F(Pkcs12Runner, SecretWithoutAValueIsOneNamedLineAndNoOutput)
{
    const struct Case {
        const char* bundle;
        const char* line;
    } cases[] = {
        {"secret-certificate", "pkcs12: A secret bag of type x509Certificate holds no value to write\n"},
        {"secret-crl", "pkcs12: A secret bag of type x509Crl holds no value to write\n"},
        {"secret-sdsi", "pkcs12: A secret bag of type sdsiCertificate holds no value to write\n"},
    };
    const std::vector<const char*> runs[] = {
        {"openssl.exe", "pkcs12", "-nokeys", "-in", "in.p12", "-out", "o", "-passin", "pass:"},
        {"openssl.exe", "pkcs12", "-in", "in.p12", "-out", "o", "-passin", "pass:Secret-123", "-passout", "pass:x"},
    };
    for (const Case& c : cases) {
        WriteFile("in.p12", ReadFile(TestData(std::string(c.bundle) + ".p12")));
        for (const std::vector<const char*>& run : runs) {
            fs::remove("TRN46SL.err");
            EXPECT_EQ(RunTool(run), 1) << c.bundle;
            // The bundle has no MAC; the failed dump ends with the command's
            // own line.
            EXPECT_EQ(ReadFile("TRN46SL.err"), std::string("Warning: MAC is absent!\n") + c.line +
                                                   "pkcs12: Error outputting keys and certificates\n")
                << c.bundle;
            EXPECT_FALSE(fs::exists("o")) << c.bundle;
        }
    }
}

TEST_F(Pkcs12Runner, PasswordFileGivesItsFirstLine)
{
    WriteFile("in.p12", ReadFile(TestData("modern.p12")));
    WriteFile("pw", "Secret-123\nsecond line\n");
    ASSERT_EQ(RunTool({"openssl.exe", "pkcs12", "-nokeys", "-in", "in.p12", "-out", "o", "-passin", "file:pw"}), 0);
    EXPECT_EQ(ReadFile("o"), OraclePkcs12(TestData("modern.p12"), "Secret-123", true));
#if !defined(_WIN32)
    EXPECT_EQ(fs::status("o").permissions(), fs::perms::owner_read | fs::perms::owner_write);
#endif
}

}  // namespace
