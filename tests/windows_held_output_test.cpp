// trn46ce.exe writing an output that another program holds open, as a text
// editor or a viewer may: with the holder sharing the file for deletion the
// new text takes its place while the holder goes on reading the old one;
// without, Windows refuses the replacement, the old file stays as it was,
// and the message says so (and names the holder when Windows tells). And
// the new files that killed runs leave, removed by the next run unless a
// process holds them.
#include <chrono>
#include <cstdio>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <windows.h>

#include "test_support.h"

namespace {

// A run of trn46ce.exe (beside this program) with the arguments, in the
// current folder, started; its standard error goes to the file "err".
class FrontEndRun {
public:
    explicit FrontEndRun(const std::string& arguments)
    {
        char program[MAX_PATH] = {};
        GetModuleFileNameA(nullptr, program, MAX_PATH);
        std::string path(program);
        path.resize(path.find_last_of("\\/") + 1);
        std::string command = "\"" + path + "trn46ce.exe\" " + arguments;
        SECURITY_ATTRIBUTES inherited {sizeof inherited, nullptr, TRUE};
        err_ = CreateFileA("err", GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS, 0, nullptr);
        none_ = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, 0, &inherited, OPEN_EXISTING, 0, nullptr);
        STARTUPINFOA startup {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = none_;
        startup.hStdOutput = none_;
        startup.hStdError = err_;
        started_ = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                  &info_) != FALSE;
    }
    ~FrontEndRun() { Finish(); }
    FrontEndRun(const FrontEndRun&) = delete;
    FrontEndRun& operator=(const FrontEndRun&) = delete;

    void Kill()
    {
        if (started_) {
            TerminateProcess(info_.hProcess, 137);
        }
    }

    // Waits for its end; its exit code.
    DWORD Finish()
    {
        if (started_) {
            WaitForSingleObject(info_.hProcess, INFINITE);
            GetExitCodeProcess(info_.hProcess, &code_);
            CloseHandle(info_.hProcess);
            CloseHandle(info_.hThread);
            started_ = false;
        }
        if (err_ != INVALID_HANDLE_VALUE) {
            CloseHandle(err_);
            CloseHandle(none_);
            err_ = INVALID_HANDLE_VALUE;
        }
        return code_;
    }

private:
    HANDLE err_ = INVALID_HANDLE_VALUE;
    HANDLE none_ = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION info_ {};
    bool started_ = false;
    DWORD code_ = 255;
};

// Runs trn46ce.exe with the arguments to its end; its exit code.
DWORD RunFrontEnd(const std::string& arguments)
{
    return FrontEndRun(arguments).Finish();
}

// The names in the current folder of the front end's new files.
std::vector<std::string> NewFilesLeft()
{
    std::vector<std::string> left;
    for (const std::string& name : DirectoryEntries()) {
        if (name.rfind(".trn46ce-", 0) == 0) {
            left.push_back(name);
        }
    }
    return left;
}

// What a handle reads from the start of its file.
std::string ReadHandle(HANDLE file)
{
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    std::string text(65536, '\0');
    DWORD read = 0;
    ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, nullptr);
    text.resize(read);
    return text;
}

// Whether this Windows renames a file over one that another handle holds
// open, shared for deletion (POSIX semantics, Windows 10 1607 and later;
// Wine 8 has it not).
bool RenamesOverAnOpenFile()
{
    WriteFile("probe-old", "old");
    WriteFile("probe-new", "new");
    HANDLE held = CreateFileA("probe-old", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE file = CreateFileA("probe-new", DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    struct {
        DWORD flags;
        HANDLE root;
        DWORD length;
        WCHAR name[16];
    } rename {0x1 | 0x2, nullptr, 9 * sizeof(WCHAR), L"probe-old"};
    const BOOL renamed =
        SetFileInformationByHandle(file, static_cast<FILE_INFO_BY_HANDLE_CLASS>(22), &rename, sizeof rename);
    CloseHandle(file);
    CloseHandle(held);
    DeleteFileA("probe-old");
    DeleteFileA("probe-new");
    return renamed != FALSE;
}

class HeldOutput : public WorkDirTest {
protected:
    void SetUp() override
    {
        WorkDirTest::SetUp();
        WriteFile("out.pem", kOld);
    }

    HANDLE Hold(DWORD sharing)
    {
        return CreateFileA("out.pem", GENERIC_READ, sharing, nullptr, OPEN_EXISTING, 0, nullptr);
    }

    const std::string kOld = "the old text\r\n";
    const std::string der_ = TestData("rsa2048.der").string();
};

TEST_F(HeldOutput, SharedForDeletionItIsReplacedWhileTheHolderReadsTheOldText)
{
    if (!RenamesOverAnOpenFile()) {
        GTEST_SKIP() << "this Windows cannot rename a file over an open one (no POSIX rename semantics): "
                        "the case of the other test applies";
    }
    HANDLE holder = Hold(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(RunFrontEnd("der2pem \"" + der_ + "\" -o out.pem"), 0u) << ReadFile("err");
    EXPECT_EQ(ReadHandle(holder), kOld);
    CloseHandle(holder);
    EXPECT_EQ(ReadFile("out.pem"), OracleDerToPem(TestData("rsa2048.der")));
    EXPECT_EQ(DirectoryEntries(), (std::vector<std::string> {"err", "out.pem"}));
}

TEST_F(HeldOutput, NotSharedForDeletionTheOldFileStaysAndTheMessageSaysWhy)
{
    HANDLE holder = Hold(FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(RunFrontEnd("der2pem \"" + der_ + "\" -o out.pem"), 1u);
    CloseHandle(holder);
    // Windows tells the holder through its Restart Manager; where it does
    // not (Wine), the message says what else it may be.
    const std::string message = ReadFile("err");
    const std::regex expected(
        "trn46ce: cannot replace out\\.pem: it is open in windows_held_output_tests\\.exe \\(process [0-9]+\\); "
        "close it there and run again\\. The old file is kept\\.\r?\n|"
        "trn46ce: cannot replace out\\.pem: Windows refused it \\(error [0-9]+\\): another program may have it open "
        "without sharing it for deletion, or it may not be replaced\\. The old file is kept\\.\r?\n");
    EXPECT_TRUE(std::regex_match(message, expected)) << message;
    EXPECT_EQ(ReadFile("out.pem"), kOld);
    EXPECT_EQ(DirectoryEntries(), (std::vector<std::string> {"err", "out.pem"})) << "no new file left beside it";
}

// A new file that a killed run left (of this account, held by nobody) goes
// with the next run that writes into its folder; one that a running process
// holds open stays.
TEST_F(HeldOutput, TheNextRunRemovesTheNewFileAKilledRunLeftAndKeepsAHeldOne)
{
    WriteFile(".trn46ce-0badf00d.tmp", "left\r\n");
    WriteFile(".trn46ce-1badf00d.tmp", "held\r\n");
    HANDLE held = CreateFileA(".trn46ce-1badf00d.tmp", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(RunFrontEnd("der2pem \"" + der_ + "\" -o out.pem"), 0u) << ReadFile("err");
    EXPECT_EQ(NewFilesLeft(), std::vector<std::string> {".trn46ce-1badf00d.tmp"});
    CloseHandle(held);
    EXPECT_EQ(RunFrontEnd("der2pem \"" + der_ + "\" -o out.pem"), 0u) << ReadFile("err");
    EXPECT_EQ(NewFilesLeft(), std::vector<std::string>());
}

// Runs ended from outside (TerminateProcess) at times spread over a run's
// length: the output is the old text or the new one, and what a kill left
// goes with the next run.
TEST_F(HeldOutput, AKilledRunLeavesTheOutputWholeAndTheNextRunRemovesItsNewFile)
{
    const std::string command = "der2pem \"" + der_ + "\" -o out.pem";
    const std::string pem = OracleDerToPem(TestData("rsa2048.der"));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunFrontEnd(command), 0u) << ReadFile("err");
    const double duration = SecondsSince(start);
    const unsigned seed = std::random_device()();
    std::mt19937 random(seed);
    std::uniform_int_distribution<DWORD> when(0, static_cast<DWORD>(1200 * duration));
    std::set<std::string> leftBehind;
    for (int kill = 0; kill < 100; ++kill) {
        WriteFile("out.pem", kOld);
        FrontEndRun run(command);
        Sleep(when(random));
        run.Kill();
        run.Finish();
        const std::string text = ReadFile("out.pem");
        EXPECT_TRUE(text == kOld || text == pem) << "seed " << seed << ": " << text;
        for (const std::string& name : NewFilesLeft()) {
            leftBehind.insert(name);
        }
    }
    std::printf("%zu new files left by 100 kills\n", leftBehind.size());
    ASSERT_EQ(RunFrontEnd(command), 0u) << ReadFile("err");
    EXPECT_EQ(ReadFile("out.pem"), pem);
    EXPECT_EQ(NewFilesLeft(), std::vector<std::string>()) << "the next run removes them";
}

}  // namespace
