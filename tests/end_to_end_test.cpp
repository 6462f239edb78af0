// The built libraries together: TRN46CE with the real tool runner, compared
// with the OpenSSL command line.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
// The runtime's descriptor functions go by these names under Windows.
#define dup _dup
#define dup2 _dup2
#define close _close
#define open _open
constexpr int kBinary = O_BINARY;
#else
#include <unistd.h>
constexpr int kBinary = 0;
#endif

#include "calls.h"
#include "test_support.h"
#include "trn46_export_table.h"
#include "run_tool.h"
#include "trn46ce.h"

namespace fs = std::filesystem;

namespace {

class EndToEnd : public WorkDirTest {
protected:
    // Converts bytes through the library; returns the result code and keeps
    // what came back in pem_.
    int32_t Convert(const std::string& der)
    {
        const Converted c = CallDerToPem(der);
        EXPECT_GE(c.length, 0);
        pem_ = c.pem;
        return c.result;
    }

    std::string pem_;
};

TEST_F(EndToEnd, CertificatesComeBackAsTheCommandLineWritesThem)
{
    for (const char* name : {"rsa2048.der", "ec-p256.der"}) {
        EXPECT_EQ(Convert(ReadFile(TestData(name))), 0) << name;
        EXPECT_EQ(pem_, OracleDerToPem(TestData(name))) << name;
        EXPECT_TRUE(DirectoryEntries().empty()) << name;
    }
}

TEST_F(EndToEnd, PemOverTheLimitComesBackCut)
{
    const std::string expected = OracleDerToPem(TestData("large.der"));
    ASSERT_GT(expected.size(), 8190u);
    EXPECT_EQ(Convert(ReadFile(TestData("large.der"))), 0);
    EXPECT_EQ(pem_, expected.substr(0, 8190));
}

TEST_F(EndToEnd, WhatIsNoCertificateFails)
{
    const std::string der = ReadFile(TestData("rsa2048.der"));
    const struct Case {
        const char* what;
        std::string input;
    } cases[] = {
        {"truncated", der.substr(0, der.size() / 3)},
        {"garbage", std::string(200, '\x5a')},
        {"an empty sequence", std::string("\x30\x00", 2)},
        {"PEM text", OracleDerToPem(TestData("rsa2048.der"))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Convert(c.input), 5) << c.what;
        EXPECT_TRUE(pem_.empty()) << c.what;
        EXPECT_TRUE(DirectoryEntries().empty()) << c.what;
    }
}

TEST_F(EndToEnd, HostErrorStreamStaysTheHosts)
{
    // The host's stderr goes to a file of its own; after runs that wrote
    // diagnostics it must still be open, on the same file, and working.
    const fs::path hostLog = dir_.parent_path() / (dir_.filename().string() + ".stderr");
    std::fflush(stderr);
    const int savedStderr = dup(2);
    const int log = open(hostLog.string().c_str(), O_WRONLY | O_CREAT | O_TRUNC | kBinary, 0600);
    ASSERT_GE(log, 0);
    dup2(log, 2);
    close(log);
    struct stat before {};
    fstat(2, &before);

    EXPECT_EQ(Convert("not a certificate"), 5);
    EXPECT_EQ(Convert(ReadFile(TestData("rsa2048.der"))), 0);
    const int written = std::fprintf(stderr, "host message\n");
    std::fflush(stderr);
    struct stat after {};
    const bool stillOpen = fstat(2, &after) == 0;

    dup2(savedStderr, 2);
    close(savedStderr);
    EXPECT_EQ(written, 13);
    EXPECT_EQ(fileno(stderr), 2);
    ASSERT_TRUE(stillOpen);
#if !defined(_WIN32)
    EXPECT_EQ(after.st_ino, before.st_ino);
#endif
    EXPECT_EQ(ReadFile(hostLog), "host message\n");
    fs::remove(hostLog);
}

// The runner on its own, as the library's peer.
class Runner : public WorkDirTest {};

TEST_F(Runner, WritesOwnerOnlyOutputOnlyOnSuccess)
{
    WriteFile("in.der", ReadFile(TestData("rsa2048.der")));
    ASSERT_EQ(RunTool({"openssl.exe", "x509", "-inform", "DER", "-in", "in.der", "-out", "out.pem"}), 0);
    EXPECT_EQ(ReadFile("out.pem"), OracleDerToPem(TestData("rsa2048.der")));
#if !defined(_WIN32)
    EXPECT_EQ(fs::status("out.pem").permissions(), fs::perms::owner_read | fs::perms::owner_write);
#endif
    EXPECT_FALSE(fs::exists("TRN46SL.err")) << "success leaves no diagnostics";

    // PEM in, PEM out.
    ASSERT_EQ(RunTool({"openssl.exe", "x509", "-in", "out.pem", "-out", "again.pem"}), 0);
    EXPECT_EQ(ReadFile("again.pem"), ReadFile("out.pem"));
}

TEST_F(Runner, FailuresAreOneNamedLineAndNoOutput)
{
    WriteFile("bad.der", "junk");
    WriteFile("in.p12", ReadFile(TestData("modern.p12")));
    // The output that holds the key is made new: one already there is kept.
    WriteFile("key.pem", "kept");
    const struct Case {
        const char* what;
        std::vector<const char*> vector;
        const char* line;
    } cases[] = {
        {"unknown command", {"openssl.exe", "req", "-in", "bad.der"}, "Unknown command: req\n"},
        {"no command", {"openssl.exe"}, "No command given\n"},
        {"x509, unknown option", {"openssl.exe", "x509", "-text", "-in", "bad.der", "-out", "o"},
         "x509: Unknown option: -text\n"},
        {"x509, stray argument", {"openssl.exe", "x509", "bad.der"}, "x509: Extra argument: bad.der\n"},
        {"x509, option without value", {"openssl.exe", "x509", "-in"}, "x509: Option -in needs a value\n"},
        {"x509, unknown format", {"openssl.exe", "x509", "-inform", "XML", "-in", "bad.der", "-out", "o"},
         "x509: Invalid format \"XML\" for option -inform\n"},
        {"x509, no output named", {"openssl.exe", "x509", "-in", "bad.der"},
         "x509: Options -in and -out are required\n"},
        {"x509, no input named", {"openssl.exe", "x509", "-out", "o"}, "x509: Options -in and -out are required\n"},
        {"x509, missing input", {"openssl.exe", "x509", "-in", "none.der", "-out", "o"},
         "x509: Could not open none.der for reading\n"},
        {"x509, no certificate", {"openssl.exe", "x509", "-inform", "DER", "-in", "bad.der", "-out", "o"},
         "x509: Could not read a certificate from bad.der\n"},
        {"pkcs12, unknown option",
         {"openssl.exe", "pkcs12", "-info", "-in", "in.p12", "-out", "o", "-passin", "pass:"},
         "pkcs12: Unknown option: -info\n"},
        {"pkcs12, no password source", {"openssl.exe", "pkcs12", "-in", "in.p12", "-out", "o"},
         "pkcs12: Options -in, -out and -passin are required\n"},
        {"pkcs12, no input named", {"openssl.exe", "pkcs12", "-out", "o", "-passin", "pass:"},
         "pkcs12: Options -in, -out and -passin are required\n"},
        {"pkcs12, no output named", {"openssl.exe", "pkcs12", "-in", "in.p12", "-passin", "pass:"},
         "pkcs12: Options -in, -out and -passin are required\n"},
        {"pkcs12, unknown password source, its text not shown",
         {"openssl.exe", "pkcs12", "-in", "in.p12", "-out", "o", "-passin", "env:Secret-123"},
         "pkcs12: Unknown password source for -passin (expected pass: or file:)\n"},
        {"pkcs12, unreadable password file",
         {"openssl.exe", "pkcs12", "-in", "in.p12", "-out", "o", "-passin", "file:missing"},
         "pkcs12: Could not read the password for -passin from missing\n"},
        {"pkcs12, no bundle", {"openssl.exe", "pkcs12", "-in", "none.p12", "-out", "o", "-passin", "pass:"},
         "pkcs12: Could not open none.p12 for reading\n"},
        {"pkcs12, the key's output already there",
         {"openssl.exe", "pkcs12", "-in", "in.p12", "-out", "key.pem", "-passin", "pass:Secret-123", "-passout",
          "pass:x"},
         "pkcs12: Could not open key.pem for writing\n"},
    };
    for (const Case& c : cases) {
        fs::remove("TRN46SL.err");
        EXPECT_NE(RunTool(c.vector), 0) << c.what;
        // The runner's own line first, and no other of its own after it
        // (libcrypto's error queue may follow).
        const std::string text = ReadFile("TRN46SL.err");
        EXPECT_EQ(FirstDiagnosticsLine(), c.line) << c.what;
        EXPECT_EQ(text.find("\nx509: "), std::string::npos) << c.what << ": " << text;
        EXPECT_EQ(text.find("\npkcs12: "), std::string::npos) << c.what << ": " << text;
        EXPECT_FALSE(fs::exists("o")) << c.what;
    }
    EXPECT_EQ(ReadFile("key.pem"), "kept");
}

#if !defined(_WIN32)
TEST_F(Runner, LinkAtTheOutputIsRefused)
{
    WriteFile("in.der", ReadFile(TestData("rsa2048.der")));
    WriteFile("elsewhere", "keep me");
    fs::create_symlink("elsewhere", "out.pem");
    EXPECT_NE(RunTool({"openssl.exe", "x509", "-inform", "DER", "-in", "in.der", "-out", "out.pem"}), 0);
    EXPECT_EQ(ReadFile("elsewhere"), "keep me");
}
#endif

}  // namespace

#if !defined(_WIN32)
namespace {

class NativeLibraries : public WorkDirTest {};

// The names of the export table, one to a line, in the order nm lists them.
std::string SortedNames(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    std::string lines;
    for (const std::string& name : names) {
        lines += name + "\n";
    }
    return lines;
}

#define TRN46_EXPORT_NAME(name, ordinal, argumentBytes, byName) #name,

TEST_F(NativeLibraries, ExportWhatTheTableListsAndNothingElse)
{
    const struct Case {
        const char* library;
        std::string exports;
    } cases[] = {
        {TRN46CE_LIBRARY, SortedNames({TRN46CE_EXPORT_TABLE(TRN46_EXPORT_NAME)})},
        {TRN46SL_LIBRARY, SortedNames({TRN46SL_EXPORT_TABLE(TRN46_EXPORT_NAME)})},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(RunShell(std::string("nm -D --defined-only --format=just-symbols '") + c.library + "' >symbols"), 0);
        EXPECT_EQ(ReadFile("symbols"), c.exports) << c.library;
    }
}

}  // namespace
#endif
