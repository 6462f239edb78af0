// The file-free exports where the original ones need their folder: many
// threads at once with no lock, a folder that cannot be locked, a read-only
// folder entered as an unprivileged user, a removed folder, and no file
// opened for writing anywhere.
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "calls.h"
#include "test_support.h"
#include "trn46ce.h"

namespace fs = std::filesystem;

namespace {

// One kind of call and what it must give.
struct ExCall {
    const char* what;
    bool bundle;
    std::string input;
    std::string password;
    bool withFull;
    int32_t result;
    Split expected;  // result, lengths and texts of a call made alone
};

// The same call again: equal results and lengths, equal certificates, and a
// full text equal but for the salt and IV of an encrypted key (which sit
// after its first line).
bool SameAs(const ExCall& call, const Split& got)
{
    const Split& want = call.expected;
    if (got.result != want.result || got.certs != want.certs || got.full.size() != want.full.size()) {
        return false;
    }
    const std::size_t keyAt = want.full.find("-----BEGIN ENCRYPTED PRIVATE KEY-----");
    return keyAt == std::string::npos ? got.full == want.full : got.full.compare(0, keyAt, want.full, 0, keyAt) == 0;
}

Split Make(const ExCall& call)
{
    if (!call.bundle) {
        const ConvertedEx c = CallDerToPemEx(call.input);
        Split s;
        s.result = c.result;
        s.certsLength = c.length;
        s.certs = c.pem;
        return s;
    }
    return CallPkcs12Ex(call.input, call.password, call.withFull);
}

std::vector<ExCall> MixedCalls()
{
    const std::string chain = ReadFile(TestData("chain.p12"));
    std::vector<ExCall> calls = {
        {"a certificate", false, ReadFile(TestData("rsa2048.der")), "", false, QVIKE_OK, {}},
        {"a large certificate", false, ReadFile(TestData("large.der")), "", false, QVIKE_OK, {}},
        {"no certificate", false, std::string(64, '\x30'), "", false, QVIKE_INVALID_INPUT, {}},
        {"a chain", true, chain, BundlePassword("chain"), true, QVIKE_OK, {}},
        {"a chain's certificates", true, chain, BundlePassword("chain"), false, QVIKE_OK, {}},
        {"no password", true, ReadFile(TestData("empty-password.p12")), "", true, QVIKE_OK, {}},
        {"legacy algorithms", true, ReadFile(TestData("legacy.p12")), BundlePassword("legacy"), true, QVIKE_OK, {}},
        {"a wrong password", true, chain, "wrong", true, QVIKE_WRONG_PASSWORD, {}},
    };
    for (ExCall& call : calls) {
        call.expected = Make(call);
        EXPECT_EQ(call.expected.result, call.result) << call.what;
    }
    return calls;
}

class ConcurrencyEx : public WorkDirTest {};

// Eight threads, each making every kind of call in its own order: every
// call gets its own texts, with no lock between them.
TEST_F(ConcurrencyEx, EightThreadsOfMixedCallsEachGetTheirOwnTexts)
{
    const std::vector<ExCall> calls = MixedCalls();
    constexpr int kThreads = 8;
    constexpr int kRounds = 6;
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&calls, &wrong, t] {
            for (std::size_t i = 0; i < kRounds * calls.size(); ++i) {
                const ExCall& call = calls[(i * (t + 1) + t) % calls.size()];
                wrong[t] += SameAs(call, Make(call)) ? 0 : 1;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
    }
    EXPECT_TRUE(DirectoryEntries().empty());
}

bool ConvertsInThisFolder()
{
    const ConvertedEx c = CallDerToPemEx(ReadFile(TestData("rsa2048.der")));
    const Split s = CallPkcs12Ex(ReadFile(TestData("modern.p12")), BundlePassword("modern"));
    return c.result == QVIKE_OK && c.length > 0 && s.result == QVIKE_OK && s.certsLength > 0 && s.fullLength > 0;
}

// A folder whose lock cannot be taken (a folder stands at the lock file's
// name): the original exports give no output there, the Ex exports do not
// wait for any lock.
TEST_F(ConcurrencyEx, NoLockIsTaken)
{
    ASSERT_TRUE(fs::create_directory("TRN46CE.lck"));
    EXPECT_EQ(CallDerToPem(ReadFile(TestData("rsa2048.der"))).length, 0);
    EXPECT_TRUE(ConvertsInThisFolder());
}

// A read-only folder, entered as an account that may not write there (as
// root, the child runs as "nobody"): the original exports cannot work, the
// Ex exports do.
TEST_F(ConcurrencyEx, ReadOnlyFolderAsAnUnprivilegedUser)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to enter a read-only folder as another account";
    }
    ASSERT_EQ(mkdir("read-only", 0555), 0);
    const pid_t child = fork();
    if (child == 0) {
        const bool entered = chdir("read-only") == 0 && setgid(65534) == 0 && setuid(65534) == 0;
        const bool originalFails = CallDerToPem(ReadFile(TestData("rsa2048.der"))).length == 0;
        _exit(entered && originalFails && ConvertsInThisFolder() && DirectoryEntries().empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(DirectoryEntries("read-only").empty());
}

TEST_F(ConcurrencyEx, RemovedFolder)
{
    ASSERT_EQ(mkdir("gone", 0700), 0);
    ASSERT_EQ(chdir("gone"), 0);
    ASSERT_EQ(rmdir("../gone"), 0);
    EXPECT_TRUE(ConvertsInThisFolder());
}

// Run by the next test under strace: the calls, and nothing else that could
// open a file.
TEST(ExCallsAlone, DISABLED_ConvertWithoutAFolder)
{
    EXPECT_TRUE(ConvertsInThisFolder());
}

// No file is opened for writing, created, removed or renamed by a whole run
// of the calls: strace records every such system call of the process.
TEST_F(ConcurrencyEx, NoFileIsCreated)
{
    if (RunShell("command -v strace >/dev/null") != 0) {
        GTEST_FAIL() << "strace is missing: run scripts/setup.sh";
    }
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // LeakSanitizer cannot run under ptrace: it is left out of the traced run.
    ASSERT_EQ(RunShell("ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o trace -e trace=%file,%desc '" + self +
                       "' --gtest_also_run_disabled_tests --gtest_filter=ExCallsAlone.* >out 2>&1"),
              0)
        << ReadFile("out");
    const std::string trace = ReadFile("trace");
    ASSERT_NE(trace.find("TRN46CE"), std::string::npos) << "the library was not loaded under strace";
    std::size_t writes = 0;
    std::string lines;
    for (std::size_t at = 0, end; at < trace.size(); at = end + 1) {
        end = trace.find('\n', at);
        const std::string line = trace.substr(at, end - at);
        // ThreadSanitizer's runtime makes and removes a file of its own at start.
        if (line.find("/tsan.rodata.") != std::string::npos) {
            continue;
        }
        if (line.find("O_CREAT") != std::string::npos || line.find("O_WRONLY") != std::string::npos ||
            line.find("O_RDWR") != std::string::npos || line.find("unlink") != std::string::npos ||
            line.find("rename") != std::string::npos || line.find("mkdir") != std::string::npos) {
            ++writes;
            lines += line + "\n";
        }
    }
    EXPECT_EQ(writes, 0u) << lines;
    fs::remove("trace");
    fs::remove("out");
}

}  // namespace
