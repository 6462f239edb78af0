// Secrets through whole calls: the library's code with a spy in place of the
// runner, which forwards every run to the real runner and looks at what the
// run leaves while the call is still going on.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "calls.h"
#include "test_support.h"
#include "tool_runner.h"
#include "trn46ce.h"

namespace fs = std::filesystem;

namespace {

// This program defines TRN46SL_RunTool itself, so the library's calls land in the spy below. The
// spy notes the modes of the password files, passes the run on to the real runner, then notes the
// mode of the output and the diagnostics, and adds it all to seen. That has to happen during the
// call, because the files are gone once it returns. Tests clear seen, make a whole call and then
// go through the recorded runs.
struct SeenRun {
    std::vector<unsigned> passwordFileModes;  // of the password files that existed
    unsigned outputMode = 0;                  // of the file after "-out", 0 when there is none
    std::string diagnostics;
};

std::vector<SeenRun> seen;

unsigned ModeOf(const char* name)
{
    // The mask drops the file type and keeps the permission and special bits, so a result can be
    // compared with 0600 directly.
    struct stat info {};
    return stat(name, &info) == 0 ? info.st_mode & 07777 : 0;
}

using RunTool = int32_t (*)(int32_t, const char* const*);

RunTool RealRunner()
{
    // Loaded once and never closed, so the pointer stays valid for the whole program. Looking the
    // name up in this handle finds the real entry and not the spy of the same name.
    static const RunTool real = [] {
        void* library = dlopen(TRN46SL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        return library != nullptr ? reinterpret_cast<RunTool>(dlsym(library, "TRN46SL_RunTool")) : nullptr;
    }();
    return real;
}

}  // namespace

extern "C" int32_t TRN46_CALL TRN46SL_RunTool(int32_t count, const char* const* vector)
{
    SeenRun run;
    for (const char* name : {"TRN46CEP.tmp", "TRN46CEQ.tmp"}) {
        if (fs::exists(name)) {
            run.passwordFileModes.push_back(ModeOf(name));
        }
    }
    const int32_t status = RealRunner()(count, vector);
    // Stops one short of the end, so the value after "-out" is always inside the vector.
    for (int32_t i = 1; i + 1 < count; ++i) {
        if (std::strcmp(vector[i], "-out") == 0) {
            run.outputMode = ModeOf(vector[i + 1]);
        }
    }
    if (fs::exists("TRN46SL.err")) {
        run.diagnostics = ReadFile("TRN46SL.err");
    }
    seen.push_back(run);
    return status;
}

namespace {

class Secrets : public WorkDirTest {
protected:
    void SetUp() override
    {
        WorkDirTest::SetUp();
        // A fatal failure here skips the test body, where the spy would otherwise call a null
        // pointer.
        ASSERT_NE(RealRunner(), nullptr);
        seen.clear();
    }

    static int32_t Split(const std::string& bundle, const std::string& password)
    {
        return CallPkcs12(bundle, password).result;
    }};

TEST_F(Secrets, PasswordAndKeyFilesAreOwnerOnlyWhileTheyExist)
{
    const struct Case {
        const char* bundle;
        std::size_t passwordFiles;
    } cases[] = {{"modern", 2}, {"empty-password", 0}};
    for (const Case& c : cases) {
        seen.clear();
        ASSERT_EQ(Split(ReadFile(TestData(std::string(c.bundle) + ".p12")), BundlePassword(c.bundle)), 0);
        ASSERT_EQ(seen.size(), 2u) << c.bundle;
        for (const SeenRun& run : seen) {
            // Checks number and modes in one comparison; for the empty password the expected list
            // is empty, so no password file may exist.
            EXPECT_EQ(run.passwordFileModes, std::vector<unsigned>(c.passwordFiles, 0600)) << c.bundle;
            EXPECT_EQ(run.outputMode, 0600u) << c.bundle << ": the output (the second holds the key)";
        }
        EXPECT_TRUE(DirectoryEntries().empty()) << c.bundle;
    }
}

TEST_F(Secrets, PasswordNeverInTheDiagnostics)
{
    const std::string modern = ReadFile(TestData("modern.p12"));
    // Opens none of the bundles below, so each call fails and has a reason to write diagnostics.
    const std::string password = "Never-Shown-4711";
    const struct Case {
        const char* what;
        std::string bundle;
        int32_t result;
    } cases[] = {
        {"wrong password", modern, 5},
        {"wrong password, no MAC", ReadFile(TestData("no-mac.p12")), 5},
        {"truncated bundle", modern.substr(0, 900), 5},
        {"no bundle at all", std::string(300, 'x'), 5},
    };
    for (const Case& c : cases) {
        seen.clear();
        EXPECT_EQ(Split(c.bundle, password), c.result) << c.what;
        // Without a recorded run the loop below would check nothing and the case would pass.
        ASSERT_FALSE(seen.empty()) << c.what;
        for (const SeenRun& run : seen) {
            EXPECT_FALSE(run.diagnostics.empty()) << c.what << ": a failed run says why";
            EXPECT_EQ(run.diagnostics.find(password), std::string::npos) << c.what;
        }
        EXPECT_TRUE(DirectoryEntries().empty()) << c.what;
    }
}

}  // namespace
