// QVIKE_Pkcs12 against the scripted runner: arguments, the two tool runs it
// asks for, the password files, every outcome, and the clean-up.
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_runner.h"
#include "test_support.h"
#include "trn46ce.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kSixFiles = {
    "TRN46SL.err", "TRN46CE0.tmp", "TRN46CEP.tmp", "TRN46CEQ.tmp", "TRN46CE1.tmp", "TRN46CE2.tmp",
};

class Pkcs12 : public WorkDirTest {
protected:
    // Stale files from an earlier call at every name the call uses.
    static void LeaveStaleFiles()
    {
        for (const std::string& name : kSixFiles) {
            WriteFile(name, "stale " + name);
        }
    }

    int32_t Split(const std::string& password)
    {
        return Split(password.data(), static_cast<int32_t>(password.size()));
    }

    int32_t Split(const char* password, int32_t passwordLength)
    {
        std::fill(certs_.begin(), certs_.end(), '#');
        std::fill(full_.begin(), full_.end(), '#');
        certsLength_ = 1234;
        fullLength_ = 1234;
        return QVIKE_Pkcs12(bundle_.data(), static_cast<int32_t>(bundle_.size()),
                            reinterpret_cast<const unsigned char*>(password), passwordLength, certs_.data(),
                            &certsLength_, full_.data(), &fullLength_);
    }

    std::string Certs() const { return std::string(certs_.begin(), certs_.begin() + certsLength_); }
    std::string Full() const { return std::string(full_.begin(), full_.begin() + fullLength_); }

    std::vector<unsigned char> bundle_ = std::vector<unsigned char>(2000, 0x30);
    std::vector<unsigned char> certs_ = std::vector<unsigned char>(QVIKE_MAX_BYTES + 16);
    std::vector<unsigned char> full_ = std::vector<unsigned char>(QVIKE_MAX_BYTES + 16);
    int32_t certsLength_ = 0;
    int32_t fullLength_ = 0;
};

TEST_F(Pkcs12, ArgumentChecksInOrderTouchNothing)
{
    const unsigned char p12[2] = {0x30, 0x00};
    const unsigned char pw[1] = {'x'};
    unsigned char a[1], b[1];
    int32_t la = 1234, lb = 1234;
    const struct Case {
        const char* what;
        const unsigned char* bundle;
        int32_t bundleLength;
        const unsigned char* password;
        int32_t passwordLength;
        unsigned char* certs;
        int32_t* certsLength;
        unsigned char* full;
        int32_t* fullLength;
        int32_t expected;
    } cases[] = {
        {"bundle length 0 before a null bundle", nullptr, 0, pw, 1, a, &la, b, &lb, 3},
        {"negative bundle length", p12, -5, pw, 1, a, &la, b, &lb, 3},
        {"bundle over the limit", p12, 8191, pw, 1, a, &la, b, &lb, 3},
        {"null bundle before the password length", nullptr, 2, pw, 257, a, &la, b, &lb, 4},
        {"password over 256 before null outputs", p12, 2, pw, 257, nullptr, nullptr, nullptr, nullptr, 3},
        {"negative password length", p12, 2, pw, -1, a, &la, b, &lb, 3},
        {"password length before a null password", p12, 2, nullptr, 257, a, &la, b, &lb, 3},
        {"negative password length before a null password", p12, 2, nullptr, -1, a, &la, b, &lb, 3},
        {"most negative password length", p12, 2, pw, INT_MIN, a, &la, b, &lb, 3},
        {"null password with a length", p12, 2, nullptr, 1, a, &la, b, &lb, 4},
        {"null certificate buffer", p12, 2, pw, 1, nullptr, &la, b, &lb, 4},
        {"null certificate length", p12, 2, pw, 1, a, nullptr, b, &lb, 4},
        {"null full buffer", p12, 2, pw, 1, a, &la, nullptr, &lb, 4},
        {"null full length", p12, 2, pw, 1, a, &la, b, nullptr, 4},
    };
    LeaveStaleFiles();
    for (const Case& c : cases) {
        ScriptRuns({});
        EXPECT_EQ(QVIKE_Pkcs12(c.bundle, c.bundleLength, c.password, c.passwordLength, c.certs, c.certsLength,
                               c.full, c.fullLength),
                  c.expected)
            << c.what;
        EXPECT_EQ(la, 1234) << c.what;
        EXPECT_EQ(lb, 1234) << c.what;
        EXPECT_TRUE(ObservedRuns().empty()) << c.what;
    }
    for (const std::string& name : kSixFiles) {
        EXPECT_EQ(ReadFile(name), "stale " + name);
    }
}

TEST_F(Pkcs12, WithPasswordBothRunsReadItFromOwnerOnlyFiles)
{
    LeaveStaleFiles();
    // 256 bytes, with carriage returns and bytes of every other kind inside:
    // written whole.
    std::string password(256, 'p');
    password[10] = '\r';
    password[20] = '\x7f';
    password[30] = '\xff';
    password[255] = '\r';
    ScriptRuns({{0, "certs", "first run\n"}, {0, "certs and key", ""}});

    ASSERT_EQ(Split(password), 0);
    EXPECT_EQ(Certs(), "certs");
    EXPECT_EQ(Full(), "certs and key");
    ASSERT_EQ(ObservedRuns().size(), 2u);
    const ObservedRun& first = ObservedRuns()[0];
    const ObservedRun& second = ObservedRuns()[1];
    EXPECT_EQ(first.count, 11);
    EXPECT_EQ(first.entries, (std::vector<std::string>{"openssl.exe", "pkcs12", "-nokeys", "-in", "TRN46CE0.tmp",
                                                       "-out", "TRN46CE1.tmp", "-passin", "file:TRN46CEP.tmp",
                                                       "-passout", "file:TRN46CEQ.tmp"}));
    EXPECT_EQ(second.count, 10);
    EXPECT_EQ(second.entries, (std::vector<std::string>{"openssl.exe", "pkcs12", "-in", "TRN46CE0.tmp", "-out",
                                                        "TRN46CE2.tmp", "-passin", "file:TRN46CEP.tmp", "-passout",
                                                        "file:TRN46CEQ.tmp"}));
    for (const ObservedRun& run : ObservedRuns()) {
        EXPECT_TRUE(run.restNull);
        EXPECT_TRUE(run.diagnosticsEmpty) << "emptied before each run";
        EXPECT_TRUE(run.diagnosticsOpen);
#if defined(_WIN32)
        // Only Windows can refuse a second writer while the library holds it.
        EXPECT_TRUE(run.diagnosticsShared);
#endif
        EXPECT_EQ(run.workFiles.at("TRN46CE0.tmp").content, std::string(bundle_.begin(), bundle_.end()));
        for (const char* name : {"TRN46CEP.tmp", "TRN46CEQ.tmp"}) {
            ASSERT_EQ(run.workFiles.count(name), 1u) << name;
            EXPECT_EQ(run.workFiles.at(name).content, password) << name;
#if !defined(_WIN32)
            EXPECT_EQ(run.workFiles.at(name).mode, 0600u) << name;
#endif
        }
    }
    EXPECT_EQ(first.workFiles.count("TRN46CE1.tmp") + first.workFiles.count("TRN46CE2.tmp"), 0u)
        << "stale outputs are gone before the first run";
    EXPECT_TRUE(DirectoryEntries().empty());
}

TEST_F(Pkcs12, PasswordsThatCannotBePassedOnAreRefused)
{
    // The runner would read each of these as a shorter password.
    const std::string refused[] = {
        std::string("pass\nword"), std::string("pass\r\n"), std::string("pass\0word", 9),
        std::string("\0", 1), std::string("pass\x1Aword"), std::string(255, 'p') + '\n',
    };
    LeaveStaleFiles();
    for (const std::string& password : refused) {
        ScriptRuns({{0, "certs", ""}, {0, "full", ""}});
        EXPECT_EQ(Split(password), 3) << password;
        EXPECT_EQ(certsLength_, 0) << password;
        EXPECT_EQ(fullLength_, 0) << password;
        EXPECT_TRUE(ObservedRuns().empty()) << password;
    }
    for (const std::string& name : kSixFiles) {
        EXPECT_EQ(ReadFile(name), "stale " + name) << "no file touched";
    }
}

TEST_F(Pkcs12, WithoutPasswordTheEmptyOneIsGivenAndNoFileWritten)
{
    ScriptRuns({{0, "certs", ""}, {0, "certs and key", ""}});
    ASSERT_EQ(Split(nullptr, 0), 0);
    ASSERT_EQ(ObservedRuns().size(), 2u);
    EXPECT_EQ(ObservedRuns()[0].count, 9);
    EXPECT_EQ(ObservedRuns()[0].entries,
              (std::vector<std::string>{"openssl.exe", "pkcs12", "-nokeys", "-in", "TRN46CE0.tmp", "-out",
                                        "TRN46CE1.tmp", "-passin", "pass:"}));
    EXPECT_EQ(ObservedRuns()[1].count, 8);
    EXPECT_EQ(ObservedRuns()[1].entries, (std::vector<std::string>{"openssl.exe", "pkcs12", "-in", "TRN46CE0.tmp",
                                                                   "-out", "TRN46CE2.tmp", "-passin", "pass:"}));
    for (const ObservedRun& run : ObservedRuns()) {
        EXPECT_TRUE(run.restNull);
        EXPECT_EQ(run.workFiles.count("TRN46CEP.tmp") + run.workFiles.count("TRN46CEQ.tmp"), 0u);
    }
    EXPECT_EQ(Certs(), "certs");
    EXPECT_EQ(Full(), "certs and key");
}

TEST_F(Pkcs12, EveryOutcome)
{
    const std::string big(9000, 'b');
    const struct Case {
        const char* what;
        const char* blocked;  // a name at which a non-empty directory stands
        std::size_t bundleLength;
        std::vector<FakeRun> runs;
        int32_t expected;
        int32_t certsLength;
        int32_t fullLength;
        std::size_t expectedRuns;
    } cases[] = {
        {"bundle cannot be written", "TRN46CE0.tmp", 2000, {}, 0, 0, 0, 0},
        {"first password file cannot be written", "TRN46CEP.tmp", 2000, {}, 0, 0, 0, 0},
        {"second password file cannot be written", "TRN46CEQ.tmp", 2000, {}, 0, 0, 0, 0},
        {"output for the key cannot be made new", "TRN46CE2.tmp", 2000, {}, 0, 0, 0, 0},
        {"first run fails", nullptr, 2000, {{1, "c", "Mac verify error: invalid password?\n"}}, 5, 0, 0, 1},
        {"second run fails", nullptr, 2000, {{0, "c", ""}, {1, "f", "pkcs12: bad\n"}}, 5, 0, 0, 2},
        {"both runs succeed", nullptr, 2000, {{0, "certs", ""}, {0, "full", ""}}, 0, 5, 4, 2},
        {"largest bundle", nullptr, 8190, {{0, "certs", ""}, {0, "full", ""}}, 0, 5, 4, 2},
        // A text that cannot be read back gives neither text.
        {"no certificates output", nullptr, 2000, {{0, std::nullopt, ""}, {0, "full", ""}}, 0, 0, 0, 2},
        {"no full output", nullptr, 2000, {{0, "certs", ""}, {0, std::nullopt, ""}}, 0, 0, 0, 2},
        {"empty full output", nullptr, 2000, {{0, "certs", ""}, {0, "", ""}}, 0, 5, 0, 2},
        {"outputs over the limit are cut", nullptr, 2000, {{0, big, ""}, {0, big, ""}}, 0, 8190, 8190, 2},
    };
#if !defined(_WIN32)
    const int descriptors = OpenDescriptors();
#endif
    for (const Case& c : cases) {
        LeaveStaleFiles();
        if (c.blocked != nullptr) {
            fs::remove(c.blocked);
            fs::create_directories(fs::path(c.blocked) / "keep");
        }
        bundle_.assign(c.bundleLength, 0x30);
        ScriptRuns(c.runs);
        EXPECT_EQ(Split("password"), c.expected) << c.what;
        EXPECT_EQ(certsLength_, c.certsLength) << c.what;
        EXPECT_EQ(fullLength_, c.fullLength) << c.what;
        EXPECT_EQ(ObservedRuns().size(), c.expectedRuns) << c.what;
        if (!ObservedRuns().empty()) {
            const auto& files = ObservedRuns()[0].workFiles;
            ASSERT_EQ(files.count("TRN46CE0.tmp"), 1u) << c.what;
            EXPECT_EQ(files.at("TRN46CE0.tmp").content.size(), c.bundleLength) << c.what;
        }
        if (c.certsLength > 0) {
            EXPECT_EQ(Certs(), c.runs[0].output->substr(0, static_cast<std::size_t>(c.certsLength))) << c.what;
        }
        if (c.fullLength > 0) {
            EXPECT_EQ(Full(), c.runs[1].output->substr(0, static_cast<std::size_t>(c.fullLength))) << c.what;
        }
        // Beyond each text nothing is written; where an output could not
        // be read back, what was read of the other is wiped.
        const bool outputMissing =
            c.runs.size() == 2 && c.expected == QVIKE_OK && (!c.runs[0].output || !c.runs[1].output);
        EXPECT_EQ(certs_[static_cast<std::size_t>(c.certsLength)], outputMissing && c.runs[0].output ? '\0' : '#')
            << c.what;
        EXPECT_EQ(full_[static_cast<std::size_t>(c.fullLength)], '#') << c.what;
        const std::vector<std::string> left =
            c.blocked != nullptr ? std::vector<std::string>{c.blocked} : std::vector<std::string>{};
        EXPECT_EQ(DirectoryEntries(), left) << c.what;
#if !defined(_WIN32)
        EXPECT_EQ(OpenDescriptors(), descriptors) << c.what << ": every file is closed";
#endif
        if (c.blocked != nullptr) {
            fs::remove_all(c.blocked);
        }
    }
}

TEST_F(Pkcs12, HardLinksLeftAtEveryNameAreClearedFirst)
{
    // A second name of a file elsewhere is a plain file at the name: it is
    // removed before anything is written, and what it names is kept.
    for (const std::string& name : kSixFiles) {
        WriteFile("elsewhere", "precious");
        fs::create_hard_link("elsewhere", name);
        ScriptRuns({{0, "certs", ""}, {0, "full", ""}});
        EXPECT_EQ(Split("password"), 0) << name;
        EXPECT_EQ(Certs(), "certs") << name;
        EXPECT_EQ(Full(), "full") << name;
        ASSERT_EQ(ObservedRuns().size(), 2u) << name;
        EXPECT_TRUE(ObservedRuns()[0].diagnosticsOpen) << name;
        EXPECT_EQ(ReadFile("elsewhere"), "precious") << name;
        EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"elsewhere"}) << name;
    }
}

TEST_F(Pkcs12, LockFileNameHeldByAFolderLeavesTheCallWithoutARun)
{
    fs::create_directory("TRN46CE.lck");
    ScriptRuns({{0, "certs", ""}, {0, "full", ""}});
    EXPECT_EQ(Split("pw"), 0);
    EXPECT_EQ(certsLength_, 0);
    EXPECT_EQ(fullLength_, 0);
    EXPECT_TRUE(ObservedRuns().empty());
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"TRN46CE.lck"});
    EXPECT_TRUE(fs::is_empty("TRN46CE.lck"));
}

}  // namespace
