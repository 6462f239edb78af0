// QVIKE_DerToPem against the scripted runner: arguments, the tool run it
// asks for, every outcome, and the clean-up.
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_runner.h"
#include "test_support.h"
#include "trn46ce.h"

namespace fs = std::filesystem;

namespace {

class DerToPem : public WorkDirTest {
protected:
    // Stale files from an earlier call that the next call must clear away.
    static void LeaveStaleFiles()
    {
        WriteFile("TRN46SL.err", "stale diagnostics\n");
        WriteFile("TRN46CE0.tmp", "stale input");
        WriteFile("TRN46CE1.tmp", "stale output");
    }

    std::vector<unsigned char> output_ = std::vector<unsigned char>(QVIKE_MAX_BYTES + 16, '#');
    int32_t length_ = 1234;
};

const std::vector<std::string> kExpectedVector = {
    "openssl.exe", "x509", "-inform", "DER", "-in", "TRN46CE0.tmp", "-out", "TRN46CE1.tmp",
};

TEST_F(DerToPem, ArgumentChecksComeFirstAndTouchNothing)
{
    const unsigned char der[4] = {0x30, 0x02, 0x05, 0x00};
    unsigned char out[1];
    int32_t length = 0;
    const struct Case {
        const char* what;
        const unsigned char* input;
        int32_t inputLength;
        unsigned char* output;
        int32_t* outputLength;
        int32_t expected;
    } cases[] = {
        {"zero length before a null input", nullptr, 0, out, &length, 3},
        {"negative length", der, -1, out, &length, 3},
        {"most negative length", der, INT_MIN, out, &length, 3},
        {"one byte over the limit", der, 8191, out, &length, 3},
        {"length before null outputs", der, 8191, nullptr, nullptr, 3},
        {"null input", nullptr, 4, out, &length, 4},
        {"null output buffer", der, 4, nullptr, &length, 4},
        {"null output length", der, 4, out, nullptr, 4},
    };
    LeaveStaleFiles();
    for (const Case& c : cases) {
        ScriptRuns({});
        length = 1234;
        EXPECT_EQ(QVIKE_DerToPem(c.input, c.inputLength, c.output, c.outputLength), c.expected) << c.what;
        EXPECT_EQ(length, 1234) << c.what;
        EXPECT_TRUE(ObservedRuns().empty()) << c.what;
    }
    EXPECT_EQ(ReadFile("TRN46SL.err"), "stale diagnostics\n");
    EXPECT_EQ(ReadFile("TRN46CE0.tmp"), "stale input");
    EXPECT_EQ(ReadFile("TRN46CE1.tmp"), "stale output");
}

TEST_F(DerToPem, RunsX509OnTheInputWithDiagnosticsCaptured)
{
    LeaveStaleFiles();
    const std::string der(900, '\x30');
    const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    ScriptRuns({{0, pem, ""}});

    ASSERT_EQ(QVIKE_DerToPem(reinterpret_cast<const unsigned char*>(der.data()), 900, output_.data(), &length_), 0);
    EXPECT_EQ(length_, static_cast<int32_t>(pem.size()));
    EXPECT_EQ(std::string(output_.begin(), output_.begin() + length_), pem);
    EXPECT_EQ(output_[pem.size()], '#') << "no terminator is appended";

    ASSERT_EQ(ObservedRuns().size(), 1u);
    const ObservedRun& run = ObservedRuns()[0];
    EXPECT_EQ(run.count, 8);
    EXPECT_EQ(run.entries, kExpectedVector);
    EXPECT_TRUE(run.restNull);
    EXPECT_TRUE(run.diagnosticsEmpty);
    EXPECT_TRUE(run.diagnosticsOpen);
#if defined(_WIN32)
    // Only Windows can refuse a second writer while the library holds it.
    EXPECT_TRUE(run.diagnosticsShared);
#endif
    ASSERT_EQ(run.workFiles.count("TRN46CE0.tmp"), 1u);
    EXPECT_EQ(run.workFiles.at("TRN46CE0.tmp").content, der);
    EXPECT_EQ(run.workFiles.count("TRN46CE1.tmp"), 0u) << "the stale output is gone before the run";
    EXPECT_TRUE(DirectoryEntries().empty());
}

TEST_F(DerToPem, EveryOutcome)
{
    const std::string big(9000, 'p');
    const struct Case {
        const char* what;
        int32_t inputLength;
        bool inputBlocked;  // a non-empty directory stands at "TRN46CE0.tmp"
        FakeRun run;
        int32_t expected;
        int32_t expectedLength;
        std::size_t expectedRuns;
    } cases[] = {
        {"input cannot be written", 900, true, {0, "pem", ""}, 0, 0, 0},
        {"tool run fails", 900, false, {1, "pem text left by a failed run", "x509: bad\n"}, 5, 0, 1},
        {"tool run fails without text", 900, false, {7, std::nullopt, ""}, 5, 0, 1},
        {"no output file", 900, false, {0, std::nullopt, ""}, 0, 0, 1},
        {"empty output file", 900, false, {0, "", ""}, 0, 0, 1},
        {"done", 900, false, {0, "pem", ""}, 0, 3, 1},
        {"largest input", 8190, false, {0, "pem", ""}, 0, 3, 1},
        {"output over the limit is cut", 900, false, {0, big, ""}, 0, 8190, 1},
    };
#if !defined(_WIN32)
    const int descriptors = OpenDescriptors();
#endif
    for (const Case& c : cases) {
        LeaveStaleFiles();
        if (c.inputBlocked) {
            fs::remove("TRN46CE0.tmp");
            fs::create_directories("TRN46CE0.tmp/keep");
        }
        ScriptRuns({c.run});
        const std::vector<unsigned char> der(static_cast<std::size_t>(c.inputLength), 0x30);
        std::fill(output_.begin(), output_.end(), '#');
        length_ = 1234;

        EXPECT_EQ(QVIKE_DerToPem(der.data(), c.inputLength, output_.data(), &length_), c.expected) << c.what;
        EXPECT_EQ(length_, c.expectedLength) << c.what;
        EXPECT_EQ(ObservedRuns().size(), c.expectedRuns) << c.what;
        if (c.expectedLength > 0) {
            EXPECT_EQ(std::string(output_.begin(), output_.begin() + c.expectedLength),
                      c.run.output->substr(0, static_cast<std::size_t>(c.expectedLength)))
                << c.what;
        }
        EXPECT_EQ(output_[static_cast<std::size_t>(c.expectedLength)], '#') << c.what;
        const std::vector<std::string> left = c.inputBlocked ? std::vector<std::string>{"TRN46CE0.tmp"}
                                                             : std::vector<std::string>{};
        EXPECT_EQ(DirectoryEntries(), left) << c.what;
#if !defined(_WIN32)
        EXPECT_EQ(OpenDescriptors(), descriptors) << c.what << ": every file is closed";
#endif
        fs::remove_all("TRN46CE0.tmp");
    }
}

TEST_F(DerToPem, HardLinksLeftAtEveryNameAreClearedFirst)
{
    // A second name of a file elsewhere is a plain file at the name: it is
    // removed before anything is written, and what it names is kept.
    for (const char* name : {"TRN46SL.err", "TRN46CE0.tmp", "TRN46CEP.tmp", "TRN46CEQ.tmp", "TRN46CE1.tmp",
                             "TRN46CE2.tmp"}) {
        WriteFile("elsewhere", "precious");
        fs::create_hard_link("elsewhere", name);
        ScriptRuns({{0, "pem", ""}});
        const unsigned char der[1] = {0x30};
        EXPECT_EQ(QVIKE_DerToPem(der, 1, output_.data(), &length_), 0) << name;
        EXPECT_EQ(length_, 3) << name;
        ASSERT_EQ(ObservedRuns().size(), 1u) << name;
        EXPECT_TRUE(ObservedRuns()[0].diagnosticsOpen) << name;
        EXPECT_EQ(ReadFile("elsewhere"), "precious") << name;
        EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"elsewhere"}) << name;
    }
}

TEST_F(DerToPem, LockFileNameHeldByAFolderLeavesTheCallWithoutARun)
{
    fs::create_directory("TRN46CE.lck");
    ScriptRuns({{0, "pem", ""}});
    const unsigned char der[1] = {0x30};
    length_ = 1234;
    EXPECT_EQ(QVIKE_DerToPem(der, 1, output_.data(), &length_), 0);
    EXPECT_EQ(length_, 0);
    EXPECT_TRUE(ObservedRuns().empty());
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"TRN46CE.lck"});
    EXPECT_TRUE(fs::is_empty("TRN46CE.lck"));
}

TEST_F(DerToPem, DiagnosticsFileThatCannotBeCreatedDoesNotStopTheRun)
{
    fs::create_directories("TRN46SL.err/keep");
    for (int status : {0, 1}) {
        ScriptRuns({{status, "pem", ""}});
        const unsigned char der[1] = {0x30};
        EXPECT_EQ(QVIKE_DerToPem(der, 1, output_.data(), &length_), status == 0 ? 0 : 5);
        EXPECT_EQ(length_, status == 0 ? 3 : 0);
        ASSERT_EQ(ObservedRuns().size(), 1u);
        EXPECT_FALSE(ObservedRuns()[0].diagnosticsOpen);
        EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"TRN46SL.err"});
    }
}

}  // namespace
