// trn46ce.exe writing an output that another program holds open, as a text
// editor or a viewer may: with the holder sharing the file for deletion the
// new text takes its place while the holder goes on reading the old one;
// without, Windows refuses the replacement, the old file stays as it was,
// and the message says so (and names the holder when Windows tells).
#include <regex>
#include <string>

#include <windows.h>

#include "test_support.h"

namespace {

// Runs trn46ce.exe (beside this program) with the arguments, in the current
// folder; its standard error goes to the file "err". Returns its exit code.
DWORD RunFrontEnd(const std::string& arguments)
{
    char program[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    std::string path(program);
    path.resize(path.find_last_of("\\/") + 1);
    std::string command = "\"" + path + "trn46ce.exe\" " + arguments;
    SECURITY_ATTRIBUTES inherited {sizeof inherited, nullptr, TRUE};
    HANDLE err = CreateFileA("err", GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS, 0, nullptr);
    HANDLE none = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, 0, &inherited, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = none;
    startup.hStdOutput = none;
    startup.hStdError = err;
    PROCESS_INFORMATION info {};
    DWORD code = 255;
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        WaitForSingleObject(info.hProcess, INFINITE);
        GetExitCodeProcess(info.hProcess, &code);
        CloseHandle(info.hProcess);
        CloseHandle(info.hThread);
    }
    CloseHandle(err);
    CloseHandle(none);
    return code;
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

}  // namespace
