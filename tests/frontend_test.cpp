// The trn46ce command line, run as a user would run it.
#include <csignal>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "test_support.h"

// Runs the built trn46ce through a shell, or on a pseudo-terminal where the prompt matters, and
// holds its exit status, its exact messages and the files it leaves against expected texts and
// those of the Oracle functions. A test writes its inputs into the work directory, Run leaves the
// two output streams there as "out" and "err", and the checks read them before the next run
// overwrites them. Kit lays out a folder with a chosen runner, or none, beside the tool. Tests
// that compare folder listings take the first one after "out" and "err" exist. With AtThePrompt,
// Finish comes before the exit status and the final terminal state are judged.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// The tests use relative names and dir_ / name for the same files, so a test body has to stay in
// the work directory; the test that needs another current folder changes to it inside its shell
// command.
class FrontEnd : public WorkDirTest {
protected:
    void SetUp() override
    {
        WorkDirTest::SetUp();
        // Starts out empty, which the closing is_empty("tmp") checks rely on: whatever they find
        // there was left by a run.
        fs::create_directory("tmp");
    }

    // Runs trn46ce with the arguments; standard output and error land in
    // "out" and "err", and its private directories under "tmp".
    int Run(const std::string& arguments, const std::string& tool = TRN46CE_TOOL)
    {
        // The arguments go to the shell as they stand, so a case may carry its own redirection
        // such as "<password", and paths in them need their own quotes. The redirections at the
        // end truncate "out" and "err" on each run, so a check sees the latest run alone.
        return RunShell("TMPDIR=tmp '" + tool + "' " + arguments + " >out 2>err");
    }

    // Copies of trn46ce and the library beside the given runner (none when
    // null), in a folder of their own; returns the program's path.
    std::string Kit(const std::string& name, const char* runner)
    {
        // Each kit needs a name not yet used in the test: copy_file without options throws when
        // the target file exists.
        fs::create_directory(name);
        for (const char* file : {TRN46CE_TOOL, TRN46CE_LIBRARY, runner}) {
            // A null runner has to be skipped before fs::path sees it, as a path cannot be built
            // from a null pointer.
            if (file != nullptr) {
                // The copies keep their file names, so a runner is found only if its own file
                // already bears the name the library looks for, libTRN46SL.so.1 in the messages
                // expected below.
                fs::copy_file(file, name / fs::path(file).filename());
            }
        }
        // Built on dir_ rather than on the relative name, to match the full paths that the tests
        // expect in the messages about the runner.
        return (dir_ / name / "trn46ce").string();
    }

    // Quoted for the shell, because Run does no quoting of its own. A test that needs the bare
    // path strips the first and last character again.
    const std::string chain_ = "'" + TestData("chain.p12").string() + "'";
    const std::string rsa_ = "'" + TestData("rsa2048.der").string() + "'";
};

// What is left to read from a descriptor, from the start of its file.
std::string ReadDescriptor(int fd)
{
    std::string text;
    char buffer[4096];
    // pread takes its offset from here and leaves the descriptor's own position alone, so the text
    // is read from the first byte whatever was read through the descriptor before.
    for (off_t at = 0;;) {
        const ssize_t count = pread(fd, buffer, sizeof buffer, at);
        // End of file and a failed read both end the loop; an error shows up as a shorter text in
        // the caller's comparison.
        if (count <= 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(count));
        at += count;
    }
}

// Whether the terminal behind the descriptor echoes what is typed.
bool Echoes(int fd)
{
    // Asked from the master side: on Linux that reports the modes of the slave, the side the
    // program has. It also works after the program has ended, as long as the master stays open. If
    // the call fails, the zeroed modes read as no echo, besides the failed expectation.
    termios modes {};
    EXPECT_EQ(tcgetattr(fd, &modes), 0);
    return (modes.c_lflag & ECHO) != 0;
}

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

TEST_F(FrontEnd, TextsOverTheOriginalLimitComeOutWhole)
{
    // The newline ends the line in the file and is not part of the password; the oracle below gets
    // the password without it.
    WriteFile("password", BundlePassword("large") + "\n");
    const std::string bundle = "'" + TestData("large.p12").string() + "' --password-file password ";
    ASSERT_EQ(Run("der2pem '" + TestData("large.der").string() + "'"), 0) << ReadFile("err");
    EXPECT_EQ(ReadFile("out"), OracleDerToPem(TestData("large.der")));
    ASSERT_EQ(Run("pkcs12 " + bundle + "--certs c.pem --full f.pem"), 0) << ReadFile("err");
    const std::string certs = OraclePkcs12(TestData("large.p12"), BundlePassword("large"), true);
    // Guards the test itself: were the sample's text 8190 bytes or less, it would come out whole
    // under the older limit too, and the comparisons would say nothing about long texts.
    EXPECT_GT(certs.size(), 8190u);
    EXPECT_EQ(ReadFile("c.pem"), certs);
    // The key in the full text is encrypted under a fresh salt on each run, so two right texts
    // differ byte for byte. Both sides are decrypted with the same password before they are
    // compared.
    EXPECT_EQ(DecryptKeys(ReadFile("f.pem"), BundlePassword("large")),
              DecryptKeys(OraclePkcs12(TestData("large.p12"), BundlePassword("large"), false), BundlePassword("large")));
    EXPECT_TRUE(fs::is_empty("tmp")) << "no private folder is made";
}

// Beside a runner without the in-memory entry, trn46ce falls back to the
// original exports: the same texts where they fit, and a failure where a
// text may have been cut.
TEST_F(FrontEnd, BesideAnOlderRunnerTheOriginalExportsGiveTheSameTexts)
{
    const std::string tool = Kit("original", OLDER_RUNNER);
    WriteFile("password", "Secret-123\n");
    ASSERT_EQ(Run("der2pem " + rsa_, tool), 0) << ReadFile("err");
    EXPECT_EQ(ReadFile("out"), OracleDerToPem(TestData("rsa2048.der")));
    ASSERT_EQ(Run("pkcs12 " + chain_ + " --password-file password --full f.pem", tool), 0) << ReadFile("err");
    EXPECT_EQ(ReadFile("out"), OraclePkcs12(TestData("chain.p12"), "Secret-123", true));
    EXPECT_EQ(DecryptKeys(ReadFile("f.pem"), "Secret-123"),
              DecryptKeys(OraclePkcs12(TestData("chain.p12"), "Secret-123", false), "Secret-123"));
    // The fallback also has to take the password from standard input, not just from a file.
    EXPECT_EQ(Run("pkcs12 " + chain_ + " --password-stdin <password", tool), 0);
    // 8191 is one byte over the 8190 of the expected message. The size has to be what is refused:
    // the content is no certificate either, but the message must not say so.
    WriteFile("huge.der", std::string(8191, '\x30'));
    EXPECT_EQ(Run("der2pem huge.der", tool), 1);
    EXPECT_EQ(ReadFile("err"),
              "trn46ce: huge.der is larger than 8190 bytes, the most the library takes beside an older TRN46SL\n");
    EXPECT_TRUE(fs::is_empty("tmp"));
}

TEST_F(FrontEnd, BesideAnOlderRunnerAnOutputThatMayHaveBeenCutIsAFailureAndNothingIsWritten)
{
    const std::string tool = Kit("original", OLDER_RUNNER);
    // Both give texts longer than the library's 8190 bytes.
    const std::string der = "'" + TestData("large.der").string() + "'";
    const std::string bundle = "'" + TestData("large.p12").string() + "' --password-file password";
    WriteFile("password", BundlePassword("large") + "\n");
    // Run creates "out" and "err", so both must stand in the folder before the listing is taken;
    // otherwise the first comparison would find two new names.
    WriteFile("out", "");
    WriteFile("err", "");
    const std::vector<std::string> before = DirectoryEntries();
    // Where both texts are too long, the message names the one for the certificates. With "--full
    // -" alone the certificates are not written at all, so there "standard output" means the full
    // text.
    const struct Case {
        std::string arguments;
        std::string named;  // the output the message names
    } cases[] = {
        {"der2pem " + der, "standard output"},
        {"der2pem " + der + " -o cert.pem", "cert.pem"},
        {"pkcs12 " + bundle, "standard output"},
        // The certificates still go to standard output, and are checked first.
        {"pkcs12 " + bundle + " --full full.pem", "standard output"},
        {"pkcs12 " + bundle + " --certs - --full full.pem", "standard output"},
        {"pkcs12 " + bundle + " --full -", "standard output"},
        {"pkcs12 " + bundle + " --certs certs.pem --full full.pem", "certs.pem"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.arguments, tool), 1) << c.arguments;
        // The whole of "err" is compared, so a second line or a warning before the message would
        // fail the case as well.
        EXPECT_EQ(ReadFile("err"), "trn46ce: the text for " + c.named +
                                       " is 8190 bytes, the library's limit, and may have been cut short: nothing "
                                       "was written\n")
            << c.arguments;
        EXPECT_EQ(ReadFile("out"), "") << c.arguments;
        // The listing catches a target that was created, an output written before the other was
        // found too long, and a temporary file left behind.
        EXPECT_EQ(DirectoryEntries(), before) << c.arguments;
    }
    EXPECT_TRUE(fs::is_empty("tmp"));
}

TEST_F(FrontEnd, SaysInOneLineWhatWentWrong)
{
    WriteFile("junk.der", "not a certificate");
    WriteFile("empty.der", "");
    // One byte over the limit of 1048576. The same file is later given to pkcs12 without a
    // password, where the size still has to be the complaint, not the missing password.
    WriteFile("huge.der", std::string(1048577, '\x30'));
    const std::string bundle = "'" + TestData("modern.p12").string() + "'";
    const std::string modern = TestData("modern.p12").string();
    WriteFile("wrong", "Secret-999");
    // One byte over the 256 the library takes.
    WriteFile("long", std::string(257, 'p'));
    // Two limits apply to a password. A line of 1024 bytes is still read to its end and then
    // refused for being over 256; at 1025 bytes the reading itself stops, which gives the other
    // message. The endless /dev/zero case depends on that stop to end at all.
    WriteFile("longest-line", std::string(1024, 'p') + "\n");
    WriteFile("too-long-line", std::string(1025, 'p') + "\n");
    // The length is given because the constructor would otherwise stop at the NUL: six letters,
    // the NUL, four characters and the newline make 12.
    WriteFile("nul", std::string("Secret\0-123\n", 12));
    WriteFile("ctrl-z", "Secret\x1a-123\n");
    // Some cases have two things wrong and fix which one is reported. A certificate given to
    // pkcs12 with a wrong password is called no bundle, so the format is judged before the
    // password is blamed.
    const struct Case {
        const char* what;
        std::string arguments;
        int exitCode;
        std::string message;
    } cases[] = {
        {"no certificate", "der2pem junk.der", 1, "trn46ce: junk.der is not a DER X.509 certificate\n"},
        {"a bundle to der2pem", "der2pem " + bundle, 1, "trn46ce: " + modern + " is not a DER X.509 certificate\n"},
        {"a certificate to pkcs12", "pkcs12 " + rsa_ + " --password-file wrong", 1,
         "trn46ce: " + TestData("rsa2048.der").string() + " is not a PKCS#12 bundle (or not one that can be converted)\n"},
        {"empty input", "der2pem empty.der", 1, "trn46ce: empty.der is empty\n"},
        {"input over the limit", "der2pem huge.der", 1,
         "trn46ce: huge.der is larger than 1048576 bytes, the most the library takes\n"},
        {"a folder as the input", "der2pem tmp", 1, "trn46ce: tmp is a folder\n"},
        {"missing input", "der2pem none.der", 1, "trn46ce: cannot read none.der: No such file or directory\n"},
        {"wrong password", "pkcs12 " + bundle + " --password-file wrong", 1,
         "trn46ce: the password does not open " + modern + "\n"},
        {"no password option, no terminal", "pkcs12 " + bundle + " </dev/null", 1,
         "trn46ce: no password was given, and " + modern +
             " needs one: give it with --password-file FILE or --password-stdin, or run from a terminal to be "
             "asked\n"},
        {"password over 256 bytes", "pkcs12 " + bundle + " --password-stdin <long", 1,
         "trn46ce: the password is longer than 256 bytes, the most the library takes\n"},
        {"password line of 1024 bytes", "pkcs12 " + bundle + " --password-file longest-line", 1,
         "trn46ce: the password is longer than 256 bytes, the most the library takes\n"},
        {"password line over 1024 bytes", "pkcs12 " + bundle + " --password-file too-long-line", 1,
         "trn46ce: the password is more than 1024 bytes long (stopped reading there)\n"},
        {"endless password", "pkcs12 " + bundle + " --password-file /dev/zero", 1,
         "trn46ce: the password is more than 1024 bytes long (stopped reading there)\n"},
        {"NUL in the password", "pkcs12 " + bundle + " --password-file nul", 1,
         "trn46ce: the password holds a NUL byte, which a bundle's password cannot hold\n"},
        // Passed on, and tried: it is not this bundle's password.
        {"Ctrl-Z in the password", "pkcs12 " + bundle + " --password-stdin <ctrl-z", 1,
         "trn46ce: the password does not open " + modern + "\n"},
        {"bundle over the limit", "pkcs12 huge.der </dev/null", 1,
         "trn46ce: huge.der is larger than 1048576 bytes, the most the library takes\n"},
        {"missing password file", "pkcs12 " + bundle + " --password-file none", 1,
         "trn46ce: cannot read none: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.arguments), c.exitCode) << c.what;
        EXPECT_EQ(ReadFile("err"), c.message) << c.what;
        // A failure leaves standard output empty, so that a pipe behind it never receives part of
        // a text.
        EXPECT_EQ(ReadFile("out"), "") << c.what;
    }
    EXPECT_TRUE(fs::is_empty("tmp"));
}

TEST_F(FrontEnd, SplitsABundleWithThePasswordFromAFileOrStandardInput)
{
    const std::string bundle = "'" + TestData("modern.p12").string() + "'";
    const std::string certs = OraclePkcs12(TestData("modern.p12"), "Secret-123", true);
    WriteFile("password", "Secret-123\n");
    // A line written on Windows, and one without a line end.
    WriteFile("crlf", "Secret-123\r\n");
    WriteFile("bare", "Secret-123");

    // The four sources must give the same certificates, which holds only if one line end, LF or
    // CRLF, is taken off and a missing one is accepted.
    for (const char* source : {"--password-file password", "--password-file crlf", "--password-stdin <crlf",
                               "--password-file bare"}) {
        ASSERT_EQ(Run("pkcs12 " + bundle + " " + source), 0) << source << ": " << ReadFile("err");
        EXPECT_EQ(ReadFile("out"), certs) << source;
    }
    ASSERT_EQ(Run("pkcs12 " + bundle + " --password-stdin --certs c.pem --full f.pem <password"), 0);
    EXPECT_EQ(ReadFile("c.pem"), certs);
    EXPECT_EQ(ReadFile("out"), "") << "with --certs nothing goes to standard output";
    EXPECT_EQ(DecryptKeys(ReadFile("f.pem"), "Secret-123"),
              DecryptKeys(OraclePkcs12(TestData("modern.p12"), "Secret-123", false), "Secret-123"));
    // The full text holds the private key, so the mode is checked to be exactly 0600.
    EXPECT_EQ(fs::status("f.pem").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(fs::is_empty("tmp"));

    // Standard input that is no terminal and no password option: the empty password.
    ASSERT_EQ(Run("pkcs12 '" + TestData("empty-password.p12").string() + "' </dev/null"), 0);
    // The empty password is tried before a missing one is complained of. For a bundle that needs a
    // password, the same kind of call ends in the "no password was given" message tested above.
    EXPECT_EQ(ReadFile("out"), OraclePkcs12(TestData("empty-password.p12"), "", true));
}

TEST_F(FrontEnd, HelpAndWrongUsage)
{
    EXPECT_EQ(Run("--help"), 0);
    EXPECT_NE(ReadFile("out").find("usage: trn46ce der2pem IN [-o OUT]"), std::string::npos);
    // Wrong usage exits with 2, a command that was understood but failed with 1, so scripts can
    // tell them apart.
    EXPECT_EQ(Run("frobnicate"), 2);
    const std::string err = ReadFile("err");
    // Only the first line is compared here; a second one points to the help.
    EXPECT_EQ(err.substr(0, err.find('\n')), "trn46ce: unknown command frobnicate");
    EXPECT_EQ(Run("der2pem"), 2);
    // x.p12 does not exist, yet the status must be 2 and not 1: the options are judged before a
    // file is opened.
    EXPECT_EQ(Run("pkcs12 x.p12 --password-stdin --password-file f"), 2);
}

TEST_F(FrontEnd, ATargetThatIsNoRegularFileIsRefusedAndNothingIsWritten)
{
    WriteFile("password", "Secret-123\n");
    WriteFile("victim", "the victim's own text");
    // Mode 0640, so that a new file of mode 0600 or 0644 put in the victim's place would show in
    // the check at the end.
    fs::permissions("victim", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("victim", "link");
    fs::create_directory("folder");
    ASSERT_EQ(mkfifo("pipe", 0644), 0);
    // A reader keeps the pipe open, so that a writer would not wait for one.
    const int pipeReader = open("pipe", O_RDONLY | O_NONBLOCK);
    // A non-blocking open for reading returns at once even though the pipe has no writer yet.
    ASSERT_GE(pipeReader, 0);
    // A null device of its own (as root), else the system's.
    const std::string device = mknod("null", S_IFCHR | 0666, makedev(1, 3)) == 0 ? "null" : "/dev/null";
    WriteFile("out", "");
    WriteFile("err", "");
    const std::vector<std::string> before = DirectoryEntries();

    const struct Case {
        std::string target;
        std::string kind;
    } cases[] = {{"link", "a symbolic link"}, {"folder", "a folder"}, {device, "a device"}, {"pipe", "a pipe"}};
    // The target is appended to each command, so each ends in an option that still wants its
    // value. The two pkcs12 commands put the refused target in either position, with a good target
    // in the other, which must not be written either.
    const std::string commands[] = {
        "der2pem " + rsa_ + " -o ",
        "pkcs12 " + chain_ + " --password-file password --certs certs.pem --full ",
        "pkcs12 " + chain_ + " --password-file password --full full.pem --certs ",
    };
    for (const Case& c : cases) {
        for (const std::string& command : commands) {
            struct stat was {};
            // lstat looks at the entry itself. stat would follow the link to the victim, and a
            // link replaced by a regular file could go unnoticed.
            ASSERT_EQ(lstat(c.target.c_str(), &was), 0);
            EXPECT_EQ(Run(command + c.target), 1) << command << c.target;
            EXPECT_EQ(ReadFile("err"), "trn46ce: will not write " + c.target + ": it is " + c.kind +
                                           ", not a regular file\n")
                << command << c.target;
            EXPECT_EQ(ReadFile("out"), "") << command << c.target;
            struct stat is {};
            ASSERT_EQ(lstat(c.target.c_str(), &is), 0);
            EXPECT_EQ(is.st_mode, was.st_mode) << command << c.target;
            // A rename over the target would leave a new inode under the old name, which the mode
            // alone might not show.
            EXPECT_EQ(is.st_ino, was.st_ino) << command << c.target;
            EXPECT_EQ(DirectoryEntries(), before) << command << c.target << ": no other output, no new file";
        }
    }
    EXPECT_EQ(ReadFile("victim"), "the victim's own text");
    EXPECT_EQ(fs::status("victim").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_TRUE(fs::is_empty("folder"));
    char byte = 0;
    // Zero means that no writer has the pipe open, -1 that one does but has sent nothing; either
    // way no byte arrived.
    EXPECT_LE(read(pipeReader, &byte, 1), 0) << "nothing went into the pipe";
    close(pipeReader);
    EXPECT_TRUE(fs::is_empty("tmp"));
}

TEST_F(FrontEnd, RefusesInOneLineBeforeAnythingIsWritten)
{
    WriteFile("password", "Secret-123\n");
    fs::copy_file(TestData("rsa2048.der"), "cert.der");
    fs::copy_file(TestData("chain.p12"), "b.p12");
    // The same inode under a second name: comparing path names could not tell that writing
    // same.der would touch the input.
    fs::create_hard_link("cert.der", "same.der");
    fs::create_directory("somefolder");
    WriteFile("out", "");
    WriteFile("err", "");
    const std::vector<std::string> before = DirectoryEntries();
    const std::string pkcs12 = "pkcs12 b.p12 --password-file password ";
    // The cases need more than one way of telling files apart. cert.der and same.der exist, so
    // their inodes can be compared. x.pem and ./x.pem do not exist yet, so their being one file
    // has to be worked out from the folder and the name.
    const struct Case {
        std::string arguments;
        std::string message;
    } cases[] = {
        // An output that is the input: by name, under another name, through a
        // hard link, or the file behind standard input.
        {"der2pem cert.der -o cert.der", "will not write cert.der: it is the input file, which it would replace"},
        {"der2pem cert.der -o ./cert.der", "will not write ./cert.der: it is the input file, which it would replace"},
        {"der2pem cert.der -o same.der", "will not write same.der: it is the input file, which it would replace"},
        {"der2pem - -o cert.der <cert.der",
         "will not write cert.der: it is the input file on standard input, which it would replace"},
        {pkcs12 + "--full b.p12", "will not write b.p12: it is the input file, which it would replace"},
        {pkcs12 + "--certs b.p12 --full f.pem", "will not write b.p12: it is the input file, which it would replace"},
        // Two outputs that are the same file.
        {pkcs12 + "--certs x.pem --full x.pem", "--certs x.pem and --full x.pem are the same file: give each output its own"},
        {pkcs12 + "--certs x.pem --full ./x.pem",
         "--certs x.pem and --full ./x.pem are the same file: give each output its own"},
        {pkcs12 + "--certs cert.der --full same.der",
         "--certs cert.der and --full same.der are the same file: give each output its own"},
        // A folder as the input; standard output named as a file.
        {"der2pem somefolder", "somefolder is a folder"},
        {"pkcs12 somefolder --password-file password", "somefolder is a folder"},
        {"der2pem cert.der -o /dev/stdout",
         "will not write /dev/stdout: it is a symbolic link, not a regular file (use - for standard output)"},
        {pkcs12 + "--full /dev/stdout",
         "will not write /dev/stdout: it is a symbolic link, not a regular file (use - for standard output)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.arguments), 1) << c.arguments;
        EXPECT_EQ(ReadFile("err"), "trn46ce: " + c.message + "\n") << c.arguments;
        EXPECT_EQ(ReadFile("out"), "") << c.arguments;
        EXPECT_EQ(DirectoryEntries(), before) << c.arguments;
        // The listing holds names alone, so an input overwritten in place would pass it; the
        // contents are compared separately.
        EXPECT_EQ(ReadFile("cert.der"), ReadFile(TestData("rsa2048.der"))) << c.arguments;
        EXPECT_EQ(ReadFile("b.p12"), ReadFile(TestData("chain.p12"))) << c.arguments;
    }
    EXPECT_TRUE(fs::is_empty("tmp"));
}

// Only the fallback beside an older runner needs a temporary folder.
TEST_F(FrontEnd, TheTemporaryFolderIsNamedWithItsPathAndVariable)
{
    const std::string tool = Kit("original", OLDER_RUNNER);
    // Run would set TMPDIR to "tmp", so the command line is spelled out here.
    ASSERT_EQ(RunShell("TMPDIR=/nonexistent '" + tool + "' der2pem " + rsa_ + " >out 2>err"), 1);
    EXPECT_EQ(ReadFile("err"),
              "trn46ce: cannot make a private directory in /nonexistent (TMPDIR): No such file or directory\n");
    EXPECT_EQ(ReadFile("out"), "");
}

TEST_F(FrontEnd, EachCommandHasItsOwnHelp)
{
    // The file cert.der is not created in this test: a request for help has to be answered without
    // opening the input named before it.
    const struct Case {
        std::string arguments;
        std::string usage;  // the first line
        std::string absent;  // what belongs to the other command
    } cases[] = {
        {"der2pem --help", "usage: trn46ce der2pem IN [-o OUT]", "--password-file"},
        {"der2pem cert.der -h", "usage: trn46ce der2pem IN [-o OUT]", "--password-file"},
        {"pkcs12 --help",
         "usage: trn46ce pkcs12 IN [--certs OUT] [--full OUT] [--password-file FILE | --password-stdin]",
         "der2pem"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.arguments), 0) << c.arguments;
        const std::string out = ReadFile("out");
        EXPECT_EQ(out.substr(0, out.find('\n')), c.usage) << c.arguments;
        // Each help keeps to its own command, so a word that belongs to the other one must not
        // turn up.
        EXPECT_EQ(out.find(c.absent), std::string::npos) << c.arguments;
        // Both commands refuse to overwrite their input, and both helps have to say so.
        EXPECT_NE(out.find("an OUT that is the input file"), std::string::npos) << c.arguments;
        EXPECT_EQ(ReadFile("err"), "") << c.arguments;
    }
}

TEST_F(FrontEnd, AReplacedTargetIsANewFileAndAReaderKeepsTheOldOne)
{
    WriteFile("password", "Secret-123\n");
    WriteFile("certs.pem", "old certificates");
    WriteFile("full.pem", "old text");
    // Opened before the run, so the descriptors stay with the old files. If the program truncated
    // and rewrote its targets in place, these readers would see the new text, private key
    // included.
    const int certsReader = open("certs.pem", O_RDONLY);
    const int fullReader = open("full.pem", O_RDONLY);
    ASSERT_GE(certsReader, 0);
    ASSERT_GE(fullReader, 0);

    ASSERT_EQ(Run("pkcs12 " + chain_ + " --password-file password --certs certs.pem --full full.pem"), 0)
        << ReadFile("err");
    EXPECT_EQ(ReadFile("certs.pem"), OraclePkcs12(TestData("chain.p12"), "Secret-123", true));
    int keys = 0;
    EXPECT_EQ(DecryptKeys(ReadFile("full.pem"), "Secret-123", &keys),
              DecryptKeys(OraclePkcs12(TestData("chain.p12"), "Secret-123", false), "Secret-123"));
    // Exactly one key was found and decrypted, so the equality above is not merely that of two
    // texts without a key.
    EXPECT_EQ(keys, 1);
    EXPECT_EQ(fs::status("full.pem").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // The umask can be read only by setting it, so it is set to 0 for a moment and put back at
    // once.
    const mode_t mask = umask(0);
    umask(mask);
    // Certificates are public, so their file gets the usual 0644 less the umask: 0644 under a
    // umask of 022, 0640 under 027, 0600 under 077.
    EXPECT_EQ(static_cast<mode_t>(fs::status("certs.pem").permissions()), 0644 & ~mask);
    // What was open before still reads as it was: the key never reaches it.
    EXPECT_EQ(ReadDescriptor(certsReader), "old certificates");
    EXPECT_EQ(ReadDescriptor(fullReader), "old text");
    close(certsReader);
    close(fullReader);
    // The full list, in order: a temporary file left beside the targets would show up as an extra
    // name.
    EXPECT_EQ(DirectoryEntries(), (std::vector<std::string>{"certs.pem", "err", "full.pem", "out", "password", "tmp"}));
}

TEST_F(FrontEnd, DashIsStandardOutput)
{
    WriteFile("password", "Secret-123\n");
    // The full text as the oracle gives it, its key still encrypted; it is decrypted where the
    // case is built.
    const std::string key = OraclePkcs12(TestData("chain.p12"), "Secret-123", false);
    const struct Case {
        std::string arguments;
        std::string expected;  // keys decrypted
    } cases[] = {
        {"der2pem " + rsa_ + " -o -", OracleDerToPem(TestData("rsa2048.der"))},
        {"pkcs12 " + chain_ + " --password-file password --certs -",
         OraclePkcs12(TestData("chain.p12"), "Secret-123", true)},
        {"pkcs12 " + chain_ + " --password-file password --full -", DecryptKeys(key, "Secret-123")},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Run(c.arguments), 0) << c.arguments << ": " << ReadFile("err");
        // Decryption is applied to each case alike. A text without a key comes through unchanged,
        // as the first two cases need.
        EXPECT_EQ(DecryptKeys(ReadFile("out"), "Secret-123"), c.expected) << c.arguments;
        // Taken as a plain file name, "-" would have left a file of that name in the folder.
        EXPECT_FALSE(fs::exists("-")) << c.arguments;
    }
}

TEST_F(FrontEnd, DashIsStandardInput)
{
    WriteFile("password", "Secret-123\n");
    WriteFile("junk", "not a certificate");
    // Takes the shell quotes off again: "'a.der'" has 7 characters, and the 5 from position 1 are
    // "a.der". The cases then place the path behind a redirection with quotes of their own.
    const std::string der = rsa_.substr(1, rsa_.size() - 2);
    const std::string bundle = chain_.substr(1, chain_.size() - 2);
    const std::string certs = OraclePkcs12(TestData("chain.p12"), "Secret-123", true);
    const std::string full = DecryptKeys(OraclePkcs12(TestData("chain.p12"), "Secret-123", false), "Secret-123");
    // Standard input can carry the input or the password, and in the messages it is called
    // "standard input" where a path would stand. In the last case it carries the bundle and no
    // password option is given, so the password cannot come from there either.
    const struct Case {
        std::string arguments;
        int exitCode;
        std::string out;  // keys decrypted
        std::string err;
    } cases[] = {
        {"der2pem - <'" + der + "'", 0, OracleDerToPem(TestData("rsa2048.der")), ""},
        {"der2pem - -o - <'" + der + "'", 0, OracleDerToPem(TestData("rsa2048.der")), ""},
        {"pkcs12 - --password-file password <'" + bundle + "'", 0, certs, ""},
        {"pkcs12 - --password-file password --full - <'" + bundle + "'", 0, full, ""},
        {"pkcs12 " + chain_ + " --password-file - <password", 0, certs, ""},
        {"der2pem - </dev/null", 1, "", "trn46ce: standard input is empty\n"},
        {"der2pem - <junk", 1, "", "trn46ce: standard input is not a DER X.509 certificate\n"},
        {"pkcs12 - <'" + bundle + "'", 1, "",
         "trn46ce: no password was given, and standard input needs one: give it with --password-file FILE or "
         "--password-stdin, or run from a terminal to be asked\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.arguments), c.exitCode) << c.arguments;
        EXPECT_EQ(DecryptKeys(ReadFile("out"), "Secret-123"), c.out) << c.arguments;
        EXPECT_EQ(ReadFile("err"), c.err) << c.arguments;
        EXPECT_FALSE(fs::exists("-")) << c.arguments;
    }
    EXPECT_TRUE(fs::is_empty("tmp"));
}

TEST_F(FrontEnd, WrongUsageSaysWhatInOneLineAndPointsToTheHelp)
{
    // None of the files named here exist. Each case has to be refused for its usage alone, before
    // an input or a password file is looked at.
    const struct Case {
        std::string arguments;
        std::string message;
    } cases[] = {
        {"", "no command given"},
        {"frobnicate", "unknown command frobnicate"},
        {"--bogus", "unknown option --bogus"},
        {"--version now", "unexpected argument now"},
        {"der2pem", "der2pem: no input file given"},
        {"der2pem a.der b.der", "der2pem: unexpected argument b.der"},
        {"der2pem --pem a.der", "der2pem: unknown option --pem"},
        {"pkcs12 x.p12 --bogus", "pkcs12: unknown option --bogus"},
        {"der2pem a.der -o", "der2pem: -o needs a value"},
        {"pkcs12", "pkcs12: no input file given"},
        {"pkcs12 x.p12 --full", "pkcs12: --full needs a value"},
        {"pkcs12 x.p12 --password-stdin --password-file f", "pkcs12: give --password-file or --password-stdin, not both"},
        {"pkcs12 - --password-stdin", "pkcs12: standard input cannot hold both the bundle and the password"},
        {"pkcs12 - --password-file -", "pkcs12: standard input cannot hold both the bundle and the password"},
    };
    for (const Case& c : cases) {
        // With /dev/null behind it, a command that wrongly went on would meet the end of its input
        // instead of waiting for someone to type.
        EXPECT_EQ(Run(c.arguments + " </dev/null"), 2) << c.arguments;
        EXPECT_EQ(ReadFile("err"), "trn46ce: " + c.message + "\ntry 'trn46ce --help'\n") << c.arguments;
        EXPECT_EQ(ReadFile("out"), "") << c.arguments;
    }
}

TEST_F(FrontEnd, VersionNamesTheLibraryAndTheRunnersOpenSsl)
{
    // The runner links the same libcrypto as this test.
    const std::string openssl = std::to_string(OPENSSL_version_major()) + "." +
                                std::to_string(OPENSSL_version_minor()) + "." +
                                std::to_string(OPENSSL_version_patch());
    // The OPENSSL_version functions answer for the libcrypto loaded at run time, not for the
    // headers, so the expected text follows the installed library.
    ASSERT_EQ(Run("--version"), 0);
    EXPECT_EQ(ReadFile("out"), "trn46ce (TRN46CE " TRN46_PROJECT_VERSION ")\nOpenSSL " + openssl +
                                   " in the tool runner TRN46SL\n");
    EXPECT_EQ(ReadFile("err"), "");
}

// Beside a runner of an older release, which has no version entry, --version
// says which runner it found and that it is older, and fails.
TEST_F(FrontEnd, VersionBesideAnOlderRunnerSaysSoAndFails)
{
    const std::string tool = Kit("older", OLDER_RUNNER);
    EXPECT_EQ(Run("--version", tool), 1);
    // The front end's own version needs no runner, so it is printed even though the command then
    // fails.
    EXPECT_EQ(ReadFile("out"), "trn46ce (TRN46CE " TRN46_PROJECT_VERSION ")\n");
    EXPECT_EQ(ReadFile("err"), "trn46ce: the tool runner " + (dir_ / "older" / "libTRN46SL.so.1").string() +
                                   " is older than this front end: it has no version entry\n");
}

// Without the runner beside the library, every command that needs it says
// which file is missing and where it was looked for, and fails.
TEST_F(FrontEnd, WithoutTheRunnerEveryCommandNamesWhereItWasLookedFor)
{
    // With a null runner the kit holds just the tool and the library, so the library loads and the
    // search for the runner fails.
    const std::string tool = Kit("no-runner", nullptr);
    const std::string expected = "trn46ce: the tool runner TRN46SL is missing: it was looked for at " +
                                 (dir_ / "no-runner" / "libTRN46SL.so.1").string() +
                                 ", beside the library; install both libraries of one package side by side\n";
    WriteFile("password", "Secret-123\n");
    // The conversions print nothing, while --version still gives its own line before it fails; the
    // error is the same for all three.
    const struct {
        std::string arguments;
        std::string out;
    } cases[] = {
        {"der2pem " + rsa_, ""},
        {"pkcs12 " + chain_ + " --password-file password", ""},
        {"--version", "trn46ce (TRN46CE " TRN46_PROJECT_VERSION ")\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Run(c.arguments, tool), 1) << c.arguments;
        EXPECT_EQ(ReadFile("out"), c.out) << c.arguments;
        EXPECT_EQ(ReadFile("err"), expected) << c.arguments;
    }
    EXPECT_TRUE(fs::is_empty("tmp"));
}

// Without the library in the program's folder or in ../lib beside it,
// every command names both folders, and fails.
TEST_F(FrontEnd, WithoutTheLibraryEveryCommandNamesTheFoldersItLookedIn)
{
    // A bin folder with no lib beside it, so both places named in the message are really without
    // the library.
    fs::create_directories("alone/bin");
    fs::copy_file(TRN46CE_TOOL, "alone/bin/trn46ce");
    // The message is expected to name the folder with its symbolic links resolved, which matters
    // when the work directory is reached through one.
    const std::string folder = fs::canonical("alone").string();
    const std::string expected = "trn46ce: cannot load the library libTRN46CE.so.1: it is not in " + folder +
                                 "/bin nor in " + folder + "/lib, and loading it by name failed: ";
    // The second entry is made a std::string explicitly, as both elements of the list must have
    // one type for the loop.
    for (const std::string& arguments : {"der2pem " + rsa_, std::string("--version")}) {
        EXPECT_EQ(Run(arguments, folder + "/bin/trn46ce"), 1) << arguments;
        // Only the start is compared: after the colon comes the reason why loading by name failed,
        // whose wording the test leaves open.
        EXPECT_EQ(ReadFile("err").substr(0, expected.size()), expected) << arguments;
    }
}

#if defined(TRN46_RUNNER_VERSION_STUB)
// Symbols of a preloaded library are found before those of libraries loaded in the usual way. The
// version text could not come from the headers or from the real libcrypto, so seeing it proves
// that the answer is asked for at run time.
TEST_F(FrontEnd, VersionIsAskedOfTheRunnerThatRuns)
{
    // A runner entry loaded before the real one: the version shown is its.
    ASSERT_EQ(RunShell("LD_PRELOAD='" TRN46_RUNNER_VERSION_STUB "' '" TRN46CE_TOOL "' --version >out 2>err"), 0);
    EXPECT_EQ(ReadFile("out"), "trn46ce (TRN46CE " TRN46_PROJECT_VERSION
                               ")\nOpenSSL 9.8.7-stand-in in the tool runner TRN46SL\n");
    EXPECT_EQ(ReadFile("err"), "");
}
#endif

TEST_F(FrontEnd, TheCertificatesGoToStandardOutputUnlessCertsNamesAFile)
{
    WriteFile("password", "Secret-123\n");
    const std::string certs = OraclePkcs12(TestData("chain.p12"), "Secret-123", true);
    const std::string full = DecryptKeys(OraclePkcs12(TestData("chain.p12"), "Secret-123", false), "Secret-123");
    const std::string split = "pkcs12 " + chain_ + " --password-file password ";
    // "--full -" sends the full text alone to standard output. The certificates join it only when
    // "--certs -" asks for them, and then they come first.
    const struct Case {
        std::string options;
        std::string out;  // keys decrypted
        std::string fullFile;
    } cases[] = {
        {"--full f.pem", certs, full},
        {"--certs c.pem --full f.pem", "", full},
        {"--full -", full, ""},
        {"--certs - --full -", certs + full, ""},
    };
    for (const Case& c : cases) {
        // The second case leaves an f.pem; without this, the third, which expects none, would read
        // that old file.
        fs::remove("f.pem");
        ASSERT_EQ(Run(split + c.options), 0) << c.options << ": " << ReadFile("err");
        EXPECT_EQ(DecryptKeys(ReadFile("out"), "Secret-123"), c.out) << c.options;
        // A file that does not exist counts as the empty text, which is how the last two cases say
        // that none may be written.
        EXPECT_EQ(fs::exists("f.pem") ? DecryptKeys(ReadFile("f.pem"), "Secret-123") : "", c.fullFile) << c.options;
    }
    ASSERT_EQ(Run("--help"), 0);
    EXPECT_NE(ReadFile("out").find("Its certificates go to\n               standard output, or to OUT with --certs OUT."),
              std::string::npos);
}

// The options a text names: "-o", "--full", ... (not "-" alone, nor the
// "-Z" of "Ctrl-Z").
std::set<std::string> OptionsIn(const std::string& text)
{
    // The character before an option must not be a letter, a digit or a hyphen, so the "-file"
    // inside "--password-file" is not taken for an option of its own. The pattern is static so
    // that it is compiled just once.
    static const std::regex option("(^|[^A-Za-z0-9-])(--?[a-z][a-z-]*)");
    std::set<std::string> options;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), option); match != std::sregex_iterator();
         ++match) {
        // The second group is the option without the character matched before it.
        options.insert((*match)[2]);
    }
    return options;
}

TEST_F(FrontEnd, TheManualPageAndTheHelpNameTheSameOptions)
{
    ASSERT_EQ(Run("--help"), 0);
    const std::set<std::string> help = OptionsIn(ReadFile("out"));
    // The manual page's source, with its escaped hyphens and font changes
    // read as plain text.
    std::string page = ReadFile(TRN46CE_MANUAL_PAGE);
    // Hyphens first, then fonts: "\fB\-\-full\fR" becomes "\fB--full\fR" here and "--full" after
    // the next line.
    page = std::regex_replace(page, std::regex(R"(\\-)"), "-");
    // Without this step the hyphens of "\fB--full" would follow the letter B, and OptionsIn would
    // pass over the option.
    page = std::regex_replace(page, std::regex(R"(\\f[BIRP])"), "");
    EXPECT_EQ(OptionsIn(page), help);
    // Pins the set itself. The comparison above would also hold if both texts had lost the same
    // option or if the pattern matched nothing in either.
    EXPECT_EQ(help, (std::set<std::string>{"--certs", "--full", "--help", "--password-file", "--password-stdin",
                                           "--version", "-o"}));
}

// Mounts a tmpfs of one page on dir for the life of the object, when this
// process may (it runs as root).
class OnePageFileSystem {
public:
    // The folder is there afterwards whether or not the mount succeeds; without the right to mount
    // it is an ordinary folder and mounted() is false. A folder that existed before is not mounted
    // on, because create_directory then returns false. The tests have to ask mounted() before they
    // count on the size or remount it.
    explicit OnePageFileSystem(const fs::path& dir)
        : dir_(dir), mounted_(fs::create_directory(dir) && mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4k") == 0)
    {
    }
    ~OnePageFileSystem()
    {
        // Runs when the test body ends, before the fixture's TearDown, so the folder is an
        // ordinary one again by then. Nothing may still hold a file open in it, or umount fails.
        if (mounted_) {
            umount(dir_.c_str());
        }
    }
    bool mounted() const { return mounted_; }

private:
    fs::path dir_;
    bool mounted_;
};

TEST_F(FrontEnd, AFailedWriteLeavesNoFileBehind)
{
    WriteFile("password", "Secret-123\n");
    WriteFile("fixed.pem", "fixed");
    // The full text (4.8 KB) does not fit on a one-page file system.
    const OnePageFileSystem small(dir_ / "small");
    // A target that cannot be replaced: the new file is complete, the rename fails.
    const int fixed = open("fixed.pem", O_RDONLY);
    // An immutable file cannot be written, removed or renamed over, even by root. Setting the flag
    // needs a privilege, so the ioctl also tells whether this case can be tried. The descriptor
    // stays open because the flag is taken off through it at the end.
    int flags = FS_IMMUTABLE_FL;
    const bool immutable = ioctl(fixed, FS_IOC_SETFLAGS, &flags) == 0;
    WriteFile("out", "");
    WriteFile("err", "");
    const std::vector<std::string> before = DirectoryEntries();

    const std::string split = "pkcs12 " + chain_ + " --password-file password ";
    struct Case {
        std::string arguments;
        std::string message;
    };
    // In each case one output is good and the other fails, and the good one must not appear
    // either. The missing folder needs no privilege, so it is tried everywhere.
    std::vector<Case> cases = {
        {split + "--certs certs.pem --full missing/full.pem",
         "trn46ce: cannot write missing/full.pem: No such file or directory\n"},
    };
    if (small.mounted()) {
        // The full text is larger than the 4096 bytes of this file system, so the failure comes in
        // the middle of writing, while certs.pem goes to a file system with room.
        cases.push_back({split + "--certs certs.pem --full small/full.pem",
                         "trn46ce: cannot write small/full.pem: No space left on device\n"});
    }
    if (immutable) {
        cases.push_back({split + "--certs fixed.pem --full full.pem",
                         "trn46ce: cannot replace fixed.pem: Operation not permitted\n"});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.arguments), 1) << c.arguments;
        EXPECT_EQ(ReadFile("err"), c.message) << c.arguments;
        // Neither the good output nor a new file that was complete but could not be renamed may
        // remain.
        EXPECT_EQ(DirectoryEntries(), before) << c.arguments;
    }
    if (small.mounted()) {
        // The listing above is of the work directory, so what a failed write left inside the small
        // file system has to be looked for there.
        EXPECT_TRUE(fs::is_empty("small"));
    }
    // The flag must come off before the work directory can be cleared, as an immutable file cannot
    // be deleted. The loop above uses EXPECT and not ASSERT, so a failed case does not return past
    // this point.
    flags = 0;
    ioctl(fixed, FS_IOC_SETFLAGS, &flags);
    close(fixed);
    EXPECT_EQ(ReadFile("fixed.pem"), "fixed");
    EXPECT_TRUE(fs::is_empty("tmp"));
    // Skipping comes last, after the cases that could be tried have run; a failure recorded
    // earlier still counts as a failure.
    if (!small.mounted() || !immutable) {
        GTEST_SKIP() << "a full file system and an immutable file need root: tried the missing folder only";
    }
}

// The file-free exports need no folder: trn46ce works from a current folder
// it cannot write, with a temporary folder that does not exist.
TEST_F(FrontEnd, WorksFromAReadOnlyFolderWithoutATemporaryFolder)
{
    WriteFile("password", "Secret-123\n");
    const OnePageFileSystem readOnly(dir_ / "read-only");
    // Root is not held back by permission bits, so where mounting is allowed the folder is made
    // read-only by its mount. Otherwise taking away the write permission does it.
    if (readOnly.mounted()) {
        ASSERT_EQ(mount("tmpfs", "read-only", "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
    } else {
        fs::permissions("read-only", fs::perms::owner_read | fs::perms::owner_exec);
    }
    // Catches a process that may not mount and yet ignores permission bits, such as root in a
    // container: the folder would be writable, and the runs below would prove nothing.
    if (access("read-only", W_OK) == 0) {
        GTEST_SKIP() << "cannot make a folder this process cannot write";
    }
    // The folder is changed in the shell alone, so the test itself stays in the work directory.
    // The files there are reached with "../", and TMPDIR names a missing folder so that an attempt
    // to use it would fail.
    const std::string run = "cd read-only && TMPDIR=/nonexistent '" TRN46CE_TOOL "' ";
    ASSERT_EQ(RunShell(run + "der2pem " + rsa_ + " >../out 2>../err"), 0) << ReadFile("err");
    EXPECT_EQ(ReadFile("out"), OracleDerToPem(TestData("rsa2048.der")));
    ASSERT_EQ(RunShell(run + "pkcs12 " + chain_ + " --password-file ../password --full ../full.pem >../out 2>../err"),
              0)
        << ReadFile("err");
    EXPECT_EQ(ReadFile("out"), OraclePkcs12(TestData("chain.p12"), "Secret-123", true));
    EXPECT_EQ(DecryptKeys(ReadFile("full.pem"), "Secret-123"),
              DecryptKeys(OraclePkcs12(TestData("chain.p12"), "Secret-123", false), "Secret-123"));
    EXPECT_TRUE(fs::is_empty("read-only"));
}

// trn46ce pkcs12 with a new terminal of its own, waiting at its prompt.
class AtThePrompt {
public:
    // Returns when the prompt has been shown or the program has ended without one, so callers look
    // at shown() to tell which. No shell is involved: bundle is the bare path, without quotes.
    AtThePrompt(const std::string& bundle, const fs::path& tmp, const std::string& tool = TRN46CE_TOOL,
                const std::vector<std::string>& options = {})
    {
        std::vector<std::string> settings = {"TMPDIR=" + tmp.string()};
        for (char** entry = environ; *entry != nullptr; ++entry) {
            // An inherited TMPDIR is left out, so that the program finds one value and not two
            // under the same name.
            if (std::string(*entry).rfind("TMPDIR=", 0) != 0) {
                settings.push_back(*entry);
            }
        }
        std::vector<char*> environment;
        for (std::string& setting : settings) {
            // The vector holds pointers into the strings of settings, so settings must not grow or
            // change from here until the exec. The same goes for words below.
            environment.push_back(setting.data());
        }
        environment.push_back(nullptr);
        std::vector<std::string> words = {"trn46ce", "pkcs12", bundle};
        words.insert(words.end(), options.begin(), options.end());
        std::vector<char*> arguments;
        for (std::string& word : words) {
            arguments.push_back(word.data());
        }
        arguments.push_back(nullptr);
        // The child gets the new terminal as its standard streams and as its controlling terminal;
        // without the latter, a typed Ctrl-C would raise no signal. The argument and environment
        // arrays are built before the fork, so the child has little left to do before the exec.
        pid_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            const rlimit noCore {0, 0};  // SIGQUIT and its kind would dump one
            setrlimit(RLIMIT_CORE, &noCore);
            execve(tool.c_str(), arguments.data(), environment.data());
            // Reached only if the exec failed. _exit leaves without flushing the stdio buffers
            // copied from the test process, whose output would otherwise appear twice.
            _exit(127);
        }
        // The prompt may arrive in several pieces, so the whole text so far is searched after each
        // read. A program that ends without asking makes ReadSome return false, which ends the
        // loop too.
        while (pid_ > 0 && shown_.find("(Enter for none): ") == std::string::npos && ReadSome()) {
        }
    }
    ~AtThePrompt()
    {
        // Closing the master hangs up the terminal, so a program still waiting at it, after a test
        // returned early, gets SIGHUP. Reaping the child is left to Finish.
        if (terminal_ >= 0) {
            close(terminal_);
        }
    }

    // Says that the fork succeeded, not that the tool ran: a failed exec shows as a missing prompt
    // and exit status 127.
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    int terminal() const { return terminal_; }
    const std::string& shown() const { return shown_; }

    // Reads what the program writes to its terminal until it ends, then
    // returns how it ended, as waitpid gives it.
    int Finish()
    {
        // The terminal is drained before the wait. A program with more to say than the terminal
        // holds would block in its write, and waitpid would never return.
        while (ReadSome()) {
        }
        int status = 0;
        EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
        return status;
    }

private:
    bool ReadSome()
    {
        char buffer[256];
        const ssize_t count = read(terminal_, buffer, sizeof buffer);
        if (count <= 0) {
            return false;  // EIO once the program has closed its terminal
        }
        shown_.append(buffer, static_cast<std::size_t>(count));
        return true;
    }

    pid_t pid_ = -1;
    int terminal_ = -1;
    std::string shown_;
};

TEST_F(FrontEnd, ThePromptGivesTheEchoBackWhenStoppedOrAtTheEndOfInput)
{
    // An exitCode of -1 means that the program must die by the signal. "\x03" is turned into
    // SIGINT by the terminal itself, while "\x04" at the start of a line makes the program's read
    // return nothing, which it has to treat as an ordinary failure with status 1.
    const struct Case {
        const char* what;
        const char* typed;  // else the signal is sent
        int signal;
        int exitCode;  // when it is not killed by the signal
    } cases[] = {
        {"Ctrl-C", "\x03", SIGINT, -1},
        {"SIGTERM", nullptr, SIGTERM, -1},
        {"end of input", "\x04", 0, 1},
    };
    for (const Case& c : cases) {
        AtThePrompt run(TestData("chain.p12").string(), dir_ / "tmp");
        ASSERT_TRUE(run.started()) << c.what;
        // Input and signals are sent only once the prompt is up; earlier, the echo would not be
        // off yet and the test would show nothing about restoring it.
        ASSERT_NE(run.shown().find("Password for "), std::string::npos) << c.what << ": " << run.shown();
        EXPECT_FALSE(Echoes(run.terminal())) << c.what << ": the password is not shown";
        if (c.typed != nullptr) {
            ASSERT_EQ(write(run.terminal(), c.typed, 1), 1);
        } else {
            ASSERT_EQ(kill(run.pid(), c.signal), 0);
        }
        const int status = run.Finish();
        if (c.exitCode < 0) {
            ASSERT_TRUE(WIFSIGNALED(status)) << c.what << ": " << status;
            EXPECT_EQ(WTERMSIG(status), c.signal) << c.what;
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << c.what << ": " << status;
            EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << c.what;
            EXPECT_NE(run.shown().find("trn46ce: no password entered (the input ended at the prompt)"),
                      std::string::npos)
                << c.what << ": " << run.shown();
        }
        // The master is still open in run, so the modes the dead program left behind can still be
        // read.
        EXPECT_TRUE(Echoes(run.terminal())) << c.what << ": echo is back on";
        EXPECT_TRUE(fs::is_empty("tmp")) << c.what;
    }
}

// An output that could not be written is refused before the password is
// asked for, so that no one types a password for nothing; a writable one
// gets the prompt.
TEST_F(FrontEnd, AnOutputThatCannotBeWrittenIsRefusedBeforeThePrompt)
{
    fs::create_directory("folder");
    WriteFile("fixed.pem", "fixed");
    const int fixed = open("fixed.pem", O_RDONLY);
    int flags = FS_IMMUTABLE_FL;
    const bool immutable = ioctl(fixed, FS_IOC_SETFLAGS, &flags) == 0;
    const OnePageFileSystem readOnly(dir_ / "read-only");
    // A file system mounted read-only refuses root as well, which permission bits would not. This
    // needs the first mount to have succeeded.
    const bool remounted =
        readOnly.mounted() && mount("tmpfs", "read-only", "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;

    struct Case {
        std::vector<std::string> options;
        std::string message;  // shown instead of the prompt
    };
    std::vector<Case> cases = {
        {{"--certs", "/dev/full"}, "trn46ce: will not write /dev/full: it is a device, not a regular file"},
        {{"--full", "/dev/full"}, "trn46ce: will not write /dev/full: it is a device, not a regular file"},
        {{"--certs", "folder"}, "trn46ce: will not write folder: it is a folder, not a regular file"},
        {{"--certs", "certs.pem", "--full", "missing/full.pem"},
         "trn46ce: cannot write missing/full.pem: No such file or directory"},
        {{"--certs", "missing/certs.pem"}, "trn46ce: cannot write missing/certs.pem: No such file or directory"},
    };
    if (remounted) {
        cases.push_back(
            {{"--full", "read-only/full.pem"}, "trn46ce: cannot write read-only/full.pem: Read-only file system"});
    }
    if (immutable) {
        cases.push_back({{"--certs", "fixed.pem"}, "trn46ce: cannot replace fixed.pem: Operation not permitted"});
    }
    for (const Case& c : cases) {
        const std::string what = c.options.back();
        AtThePrompt run(TestData("chain.p12").string(), dir_ / "tmp", TRN46CE_TOOL, c.options);
        ASSERT_TRUE(run.started()) << what;
        // The constructor has returned either at the prompt or at the program's end, so a missing
        // prompt here means that the output was refused first.
        const bool prompted = run.shown().find("Password for ") != std::string::npos;
        EXPECT_FALSE(prompted) << what << ": " << run.shown();
        if (prompted) {
            ASSERT_EQ(write(run.terminal(), "\x04", 1), 1);  // ends the input, so the run goes on
        }
        const int status = run.Finish();
        // Searched for rather than compared whole: the terminal turns line ends into CR LF, and
        // the text may hold more than the message.
        EXPECT_NE(run.shown().find(c.message), std::string::npos) << what << ": " << run.shown();
        ASSERT_TRUE(WIFEXITED(status)) << what << ": " << status;
        EXPECT_EQ(WEXITSTATUS(status), 1) << what;
    }
    // One case names certs.pem, a good target, beside a missing folder; it must not have been
    // created before the refusal.
    EXPECT_FALSE(fs::exists("certs.pem"));
    EXPECT_TRUE(fs::is_empty("folder"));
    flags = 0;
    ioctl(fixed, FS_IOC_SETFLAGS, &flags);
    close(fixed);
    EXPECT_EQ(ReadFile("fixed.pem"), "fixed");

    AtThePrompt writable(TestData("chain.p12").string(), dir_ / "tmp", TRN46CE_TOOL, {"--certs", "certs.pem"});
    ASSERT_TRUE(writable.started());
    EXPECT_NE(writable.shown().find("Password for "), std::string::npos) << writable.shown();
    ASSERT_EQ(write(writable.terminal(), "\x04", 1), 1);
    writable.Finish();
    // The check before the prompt must leave no trace: this run ends without a password, so the
    // target it found writable must still not exist.
    EXPECT_FALSE(fs::exists("certs.pem"));
    EXPECT_TRUE(fs::is_empty("tmp"));
    if (!remounted || !immutable) {
        GTEST_SKIP() << "a read-only file system and an immutable file need root: tried the others only";
    }
}

// Every signal that ends a process by default and can be caught, apart from
// the faults of the program itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP,
// SIGSYS, SIGABRT): a dropped session, a closed pipe, a timer, a user's own.
std::vector<int> EndingSignals()
{
    // Of the real-time signals, the first and the last are tried. In glibc both are values asked
    // for at run time, so the list is built by a function and is not a constant.
    return {SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE, SIGALRM,   SIGTERM, SIGUSR1,  SIGUSR2,  SIGIO,
            SIGPROF, SIGVTALRM, SIGXCPU, SIGXFSZ, SIGPWR, SIGSTKFLT, SIGRTMIN, SIGRTMAX};
}

// Whether a private directory under tmp holds the named working file, waiting
// up to ten seconds for one to.
bool WorkingFileAppears(const fs::path& tmp, const std::string& name)
{
    // 10000 tries with a pause of 1000 microseconds each make the ten seconds.
    for (int tries = 0; tries < 10000; ++tries) {
        std::error_code ignored;
        for (const fs::directory_entry& entry : fs::directory_iterator(tmp, ignored)) {
            // With an error code, a folder removed between its listing and this look counts as not
            // holding the file, where the other form of exists could throw.
            if (fs::exists(entry.path() / name, ignored)) {
                return true;
            }
        }
        usleep(1000);
    }
    return false;
}

TEST_F(FrontEnd, EverySignalThatEndsItAtThePromptGivesTheEchoBack)
{
    for (const int signal : EndingSignals()) {
        // Copied into a string, because strsignal may reuse its buffer on the next call.
        const std::string what = strsignal(signal);
        AtThePrompt run(TestData("chain.p12").string(), dir_ / "tmp");
        ASSERT_TRUE(run.started()) << what;
        ASSERT_NE(run.shown().find("Password for "), std::string::npos) << what << ": " << run.shown();
        // The echo has to be off before the signal is sent, or finding it on afterwards would not
        // show that it was restored.
        ASSERT_FALSE(Echoes(run.terminal())) << what;
        ASSERT_EQ(kill(run.pid(), signal), 0) << what;
        const int status = run.Finish();
        ASSERT_TRUE(WIFSIGNALED(status)) << what << ": " << status;
        EXPECT_EQ(WTERMSIG(status), signal) << what << ": it dies by the same signal";
        EXPECT_TRUE(Echoes(run.terminal())) << what << ": echo is back on";
        EXPECT_TRUE(fs::is_empty("tmp")) << what;
    }
}

// The password typed at the prompt, then a signal while the library's call is
// under way: a runner that waits (and has no in-memory entry, so that the
// original exports are called in a private folder) stands beside copies of
// trn46ce and the library, and the signal comes once the call's password
// file is there.
TEST_F(FrontEnd, EverySignalThatEndsItDuringACallRemovesThePrivateDirectory)
{
    // One kit serves all the signals; each round starts a new program from it.
    const std::string tool = Kit("waiting", WAITING_RUNNER);
    for (const int signal : EndingSignals()) {
        const std::string what = strsignal(signal);
        AtThePrompt run(TestData("chain.p12").string(), dir_ / "tmp", tool);
        ASSERT_TRUE(run.started()) << what;
        // Ten characters and the newline that hands the line to the program, 11 bytes in all.
        ASSERT_EQ(write(run.terminal(), "Secret-123\n", 11), 11) << what;
        // The file marks that the library's call has begun. A signal sent sooner could hit the
        // program before the private directory exists, and its removal would go untested.
        ASSERT_TRUE(WorkingFileAppears("tmp", "TRN46CEP.tmp")) << what << ": no call began";
        ASSERT_EQ(kill(run.pid(), signal), 0) << what;
        const int status = run.Finish();
        ASSERT_TRUE(WIFSIGNALED(status)) << what << ": " << status;
        EXPECT_EQ(WTERMSIG(status), signal) << what << ": it dies by the same signal";
        EXPECT_TRUE(Echoes(run.terminal())) << what << ": echo is back on";
        EXPECT_TRUE(fs::is_empty("tmp")) << what << ": the password and the bundle are gone";
        // After a failed check the loop goes on, so "tmp" is made anew: a working file left by one
        // signal would otherwise pass for the next run's, and the next signal would be sent too
        // early.
        fs::remove_all("tmp");
        fs::create_directory("tmp");
    }
}

}  // namespace
