// The trn46ce command line, run as a user would run it.
#include <filesystem>
#include <string>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

class FrontEnd : public WorkDirTest {
protected:
    void SetUp() override
    {
        WorkDirTest::SetUp();
        fs::create_directory("tmp");
    }

    // Runs trn46ce with the arguments; standard output and error land in
    // "out" and "err", and its private directories under "tmp".
    int Run(const std::string& arguments)
    {
        return RunShell("TMPDIR=tmp '" TRN46CE_TOOL "' " + arguments + " >out 2>err");
    }
};

TEST_F(FrontEnd, ConvertsToStandardOutputOrAFile)
{
    const fs::path der = TestData("rsa2048.der");
    const std::string expected = OracleDerToPem(der);
    ASSERT_EQ(Run("der2pem '" + der.string() + "'"), 0);
    EXPECT_EQ(ReadFile("out"), expected);
    EXPECT_EQ(ReadFile("err"), "");
    ASSERT_EQ(Run("der2pem '" + der.string() + "' -o cert.pem"), 0);
    EXPECT_EQ(ReadFile("cert.pem"), expected);
    EXPECT_TRUE(fs::is_empty("tmp")) << "the private directories are removed";
}

TEST_F(FrontEnd, WarnsWhenTheOutputReachesTheLimit)
{
    ASSERT_EQ(Run("der2pem '" + TestData("large.der").string() + "'"), 0);
    EXPECT_EQ(fs::file_size("out"), 8190u);
    EXPECT_EQ(ReadFile("err"),
              "trn46ce: warning: the output is 8190 bytes, the library's limit; it may be cut short\n");
}

TEST_F(FrontEnd, SaysInOneLineWhatWentWrong)
{
    WriteFile("junk.der", "not a certificate");
    WriteFile("empty.der", "");
    WriteFile("huge.der", std::string(8191, '\x30'));
    const std::string bundle = "'" + TestData("modern.p12").string() + "'";
    WriteFile("wrong", "Secret-999");
    WriteFile("long", std::string(257, 'p'));
    const struct Case {
        const char* what;
        std::string arguments;
        int exitCode;
        std::string message;
    } cases[] = {
        {"no certificate", "der2pem junk.der", 1,
         "trn46ce: junk.der is not a DER X.509 certificate (the conversion tool failed)\n"},
        {"empty input", "der2pem empty.der", 1, "trn46ce: empty.der is empty\n"},
        {"input over the limit", "der2pem huge.der", 1,
         "trn46ce: huge.der is larger than 8190 bytes, the most the library takes\n"},
        {"missing input", "der2pem none.der", 1, "trn46ce: cannot read none.der: No such file or directory\n"},
        {"wrong password", "pkcs12 " + bundle + " --password-file wrong", 1,
         "trn46ce: " + TestData("modern.p12").string() +
             " could not be opened: a wrong password is the usual cause, else it is no PKCS#12 bundle (the "
             "conversion tool failed)\n"},
        {"password over 256 bytes", "pkcs12 " + bundle + " --password-stdin <long", 1,
         "trn46ce: the password is longer than 256 bytes, the most the library takes\n"},
        {"bundle over the limit", "pkcs12 huge.der </dev/null", 1,
         "trn46ce: huge.der is larger than 8190 bytes, the most the library takes\n"},
        {"missing password file", "pkcs12 " + bundle + " --password-file none", 1,
         "trn46ce: cannot read none: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.arguments), c.exitCode) << c.what;
        EXPECT_EQ(ReadFile("err"), c.message) << c.what;
        EXPECT_EQ(ReadFile("out"), "") << c.what;
    }
    EXPECT_TRUE(fs::is_empty("tmp"));
}

TEST_F(FrontEnd, SplitsABundleWithThePasswordFromAFileOrStandardInput)
{
    const std::string bundle = "'" + TestData("modern.p12").string() + "'";
    const std::string certs = OraclePkcs12(TestData("modern.p12"), "Secret-123", true);
    WriteFile("password", "Secret-123\n");

    ASSERT_EQ(Run("pkcs12 " + bundle + " --password-file password"), 0);
    EXPECT_EQ(ReadFile("out"), certs);
    ASSERT_EQ(Run("pkcs12 " + bundle + " --password-stdin --certs c.pem --full f.pem <password"), 0);
    EXPECT_EQ(ReadFile("c.pem"), certs);
    EXPECT_EQ(ReadFile("out"), "") << "with --certs nothing goes to standard output";
    EXPECT_EQ(DecryptKeys(ReadFile("f.pem"), "Secret-123"),
              DecryptKeys(OraclePkcs12(TestData("modern.p12"), "Secret-123", false), "Secret-123"));
    EXPECT_EQ(fs::status("f.pem").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(fs::is_empty("tmp"));

    // Standard input that is no terminal and no password option: the empty password.
    ASSERT_EQ(Run("pkcs12 '" + TestData("empty-password.p12").string() + "' </dev/null"), 0);
    EXPECT_EQ(ReadFile("out"), OraclePkcs12(TestData("empty-password.p12"), "", true));
}

TEST_F(FrontEnd, HelpAndWrongUsage)
{
    EXPECT_EQ(Run("--help"), 0);
    EXPECT_NE(ReadFile("out").find("usage: trn46ce der2pem IN [-o OUT]"), std::string::npos);
    EXPECT_EQ(Run("frobnicate"), 2);
    const std::string err = ReadFile("err");
    EXPECT_EQ(err.substr(0, err.find('\n')), "trn46ce: unknown command frobnicate");
    EXPECT_EQ(Run("der2pem"), 2);
    EXPECT_EQ(Run("pkcs12 x.p12 --password-stdin --password-file f"), 2);
}

}  // namespace
