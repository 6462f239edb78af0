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
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.arguments), c.exitCode) << c.what;
        EXPECT_EQ(ReadFile("err"), c.message) << c.what;
        EXPECT_EQ(ReadFile("out"), "") << c.what;
    }
    EXPECT_TRUE(fs::is_empty("tmp"));
}

TEST_F(FrontEnd, HelpAndWrongUsage)
{
    EXPECT_EQ(Run("--help"), 0);
    EXPECT_NE(ReadFile("out").find("usage: trn46ce der2pem IN [-o OUT]"), std::string::npos);
    EXPECT_EQ(Run("frobnicate"), 2);
    const std::string err = ReadFile("err");
    EXPECT_EQ(err.substr(0, err.find('\n')), "trn46ce: unknown command frobnicate");
    EXPECT_EQ(Run("der2pem"), 2);
}

}  // namespace
