// Other processes at work in the folder of the calls, as on a real Windows
// machine: a virus scanner that opens every new file as soon as it appears,
// and programs that the host starts while calls run, which inherit every
// handle that may be inherited. The other processes are this program run
// again with "--child" and the part it plays.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "call_mix.h"
#include "test_support.h"
#include "windows_child.h"

namespace {

// What a child process does.

// Whether the file's access list lets this account alone in: every entry
// allows, and allows this process's account or the system (which Wine adds
// to every list it reports, as Windows lets the system in anyway).
bool IsOwnerOnly(HANDLE file)
{
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    HANDLE token = nullptr;
    alignas(DWORD) unsigned char user[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)] {};
    DWORD size = 0;
    bool known = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
                 GetTokenInformation(token, TokenUser, user, sizeof user, &size);
    if (token != nullptr) {
        CloseHandle(token);
    }
    const PSID account = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
    bool ownerIn = false;
    bool othersOut = list != nullptr;
    for (DWORD i = 0; known && othersOut && i < list->AceCount; ++i) {
        void* entry = nullptr;
        othersOut = GetAce(list, i, &entry) && static_cast<ACE_HEADER*>(entry)->AceType == ACCESS_ALLOWED_ACE_TYPE;
        if (othersOut) {
            const PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
            ownerIn = ownerIn || EqualSid(sid, account);
            othersOut = EqualSid(sid, account) || IsWellKnownSid(sid, WinLocalSystemSid);
        }
    }
    LocalFree(descriptor);
    return known && ownerIn && othersOut;
}

// "scanner": opens every file that appears in the current folder with every
// sharing allowed, as soon as it can (it tries for 50 ms), as a virus
// scanner or the search indexer does, and holds it 20 to 100 ms. Once the
// test says so, tells "OPENED NOT-OWNER-ONLY [NAME]": how many files it
// held, how many of them were not their owner's alone, and the first of
// those.
int Scan()
{
    HANDLE folder = CreateFileW(L".", FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        return 2;
    }
    std::atomic<int> opened {0};
    std::atomic<int> notOwnerOnly {0};
    std::atomic<bool> named {false};
    static char firstNotOwnerOnly[MAX_PATH];
    auto hold = [&](std::wstring name, unsigned pause) {
        HANDLE file = INVALID_HANDLE_VALUE;
        for (int tries = 0; tries < 50 && file == INVALID_HANDLE_VALUE; ++tries) {
            file = CreateFileW(name.c_str(), GENERIC_READ | READ_CONTROL,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
            if (file == INVALID_HANDLE_VALUE) {
                Sleep(1);
            }
        }
        if (file == INVALID_HANDLE_VALUE) {
            return;
        }
        ++opened;
        if (!IsOwnerOnly(file) && notOwnerOnly++ == 0) {
            WideCharToMultiByte(CP_UTF8, 0, name.c_str(), -1, firstNotOwnerOnly, MAX_PATH, nullptr, nullptr);
            named = true;
        }
        Sleep(pause);
        CloseHandle(file);
    };
    std::thread watcher([&] {
        std::mt19937 random(GetCurrentProcessId());
        alignas(DWORD) static char changes[64 * 1024];
        DWORD length = 0;
        while (ReadDirectoryChangesW(folder, changes, sizeof changes, FALSE, FILE_NOTIFY_CHANGE_FILE_NAME, &length,
                                     nullptr, nullptr)) {
            for (DWORD at = 0; length != 0;) {
                const auto* change = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(changes + at);
                if (change->Action == FILE_ACTION_ADDED || change->Action == FILE_ACTION_RENAMED_NEW_NAME) {
                    std::wstring name(change->FileName, change->FileNameLength / sizeof(wchar_t));
                    std::thread(hold, name, 20 + static_cast<unsigned>(random() % 81)).detach();
                }
                if (change->NextEntryOffset == 0) {
                    break;
                }
                at += change->NextEntryOffset;
            }
        }
    });
    watcher.detach();
    Tell("r");
    Await();
    // Holds still running end with the process.
    Tell(std::to_string(opened) + " " + std::to_string(notOwnerOnly) + (named ? " " : "") +
         (named ? firstNotOwnerOnly : ""));
    ExitProcess(0);
}

// "look": tells the names of the working files among the handles it
// inherited, one a line.
int Look()
{
    std::string seen;
    // Inherited handles keep their values; a process's first handles are
    // small multiples of 4.
    for (uintptr_t value = 4; value < 0x4000; value += 4) {
        const HANDLE handle = reinterpret_cast<HANDLE>(value);
        wchar_t path[MAX_PATH] {};
        if (GetFileType(handle) != FILE_TYPE_DISK ||
            GetFinalPathNameByHandleW(handle, path, MAX_PATH, FILE_NAME_NORMALIZED) == 0) {
            continue;
        }
        const std::wstring name = path;
        const std::size_t slash = name.find_last_of(L"\\/");
        const std::wstring file = slash == std::wstring::npos ? name : name.substr(slash + 1);
        if (file.rfind(L"TRN46", 0) == 0) {
            seen += std::string(file.begin(), file.end()) + "\n";
        }
    }
    Tell(seen);
    return 0;
}

// "pkcs12-calls COUNT": makes COUNT calls of chain.p12 in the current
// folder, then leaves the file "calls-done" there; tells how many calls
// did not give their texts.
int MakePkcs12Calls(int count)
{
    std::vector<MixJob> jobs = {JobOf(MixJobs(), "chain")};
    TakeTextsFromOracle(jobs);
    const MixOutcome outcome = RunMix(jobs, count, 0);
    WriteFile("calls-done", "");
    Tell(std::to_string(outcome.wrong) + " " + outcome.first + "\n");
    return 0;
}

// "calls JOB,COUNT": makes COUNT calls of the job (a certificate or bundle
// of the tests' data) in the current folder; tells "WRONG MS FIRST": how
// many calls did not give their texts, how long all took, and the first
// that did not.
int MakeCalls(const std::string& argument)
{
    const std::size_t comma = argument.find(',');
    std::vector<MixJob> jobs = {JobOf(MixJobs(), argument.substr(0, comma))};
    TakeTextsFromOracle(jobs);
    const ULONGLONG start = GetTickCount64();
    const MixOutcome outcome = RunMix(jobs, std::stoi(argument.substr(comma + 1)), 0);
    Tell(std::to_string(outcome.wrong) + " " + std::to_string(GetTickCount64() - start) + " " + outcome.first +
         "\n");
    return 0;
}

// "poll": reads every working name of the current folder over and
// over, as another account's program may, until "calls-done" appears.
// Tells "OPENED BYTES SECRETS DENIED": the files it could open, the bytes
// it read from them, how many held the password or a private key, and how
// many opens were refused.
int Poll()
{
    const std::string password = BundlePassword("chain");
    const char* const names[] = {"TRN46CE0.tmp", "TRN46CEP.tmp", "TRN46CEQ.tmp", "TRN46CE1.tmp", "TRN46CE2.tmp",
                                 "TRN46SL.err"};
    long long opened = 0, bytes = 0, secrets = 0, denied = 0;
    Tell("r");
    while (GetFileAttributesA("calls-done") == INVALID_FILE_ATTRIBUTES) {
        for (const char* name : names) {
            HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
            if (file == INVALID_HANDLE_VALUE) {
                denied += GetLastError() == ERROR_ACCESS_DENIED ? 1 : 0;
                continue;
            }
            ++opened;
            std::string content(QVIKE_MAX_BYTES, '\0');
            DWORD read = 0;
            ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &read, nullptr);
            CloseHandle(file);
            content.resize(read);
            bytes += read;
            const bool secret = (!password.empty() && content.find(password) != std::string::npos) ||
                                content.find("PRIVATE KEY") != std::string::npos;
            secrets += secret ? 1 : 0;
        }
    }
    Tell(" " + std::to_string(opened) + " " + std::to_string(bytes) + " " + std::to_string(secrets) + " " +
         std::to_string(denied) + "\n");
    return 0;
}

// "hold NAME": makes the file NAME with an access list that lets everyone
// in, as another account may in a folder where it can add files, writes
// "attacker text" into it and holds it open without delete sharing, so that
// no call can remove it. Tells "r"; once the test says so, tells what the
// file holds then.
int Hold(const std::string& name)
{
    PSECURITY_DESCRIPTOR everyone = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;GA;;;WD)", SDDL_REVISION_1, &everyone,
                                                              nullptr)) {
        return 2;
    }
    SECURITY_ATTRIBUTES open {sizeof open, everyone, FALSE};
    HANDLE file = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &open,
                              CREATE_ALWAYS, 0, nullptr);
    LocalFree(everyone);
    if (file == INVALID_HANDLE_VALUE) {
        return 2;
    }
    const char text[] = "attacker text";
    DWORD count = 0;
    WriteFile(file, text, sizeof text - 1, &count, nullptr);
    Tell("r");
    Await();
    std::string held(64 * 1024, '\0');
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    ReadFile(file, held.data(), static_cast<DWORD>(held.size()), &count, nullptr);
    held.resize(count);
    Tell(held);
    CloseHandle(file);
    return 0;
}

// "hold-when-made NAME": opens NAME as soon as it appears, sharing only its
// reading (as a sync agent or backup tool may), and keeps it open. Tells
// "r" at once; once the test says so, tells "OPENED" or "NEVER", and then
// what the file held at that time.
int HoldWhenMade(const std::string& name)
{
    std::atomic<bool> stop {false};
    HANDLE file = INVALID_HANDLE_VALUE;
    std::thread opener([&] {
        while (!stop && file == INVALID_HANDLE_VALUE) {
            file = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        }
    });
    Tell("r");
    Await();
    stop = true;
    opener.join();
    if (file == INVALID_HANDLE_VALUE) {
        Tell("NEVER");
        return 0;
    }
    std::string held(4096, '\0');
    DWORD count = 0;
    ReadFile(file, held.data(), static_cast<DWORD>(held.size()), &count, nullptr);
    held.resize(count);
    Tell("OPENED " + held);
    CloseHandle(file);
    return 0;
}

int RunChild(const std::string& part, const std::string& argument)
{
    if (part == "hold-when-made") {
        return HoldWhenMade(argument);
    }
    if (part == "calls") {
        return MakeCalls(argument);
    }
    if (part == "hold") {
        return Hold(argument);
    }
    if (part == "pkcs12-calls") {
        return MakePkcs12Calls(std::stoi(argument));
    }
    if (part == "poll") {
        return Poll();
    }
    if (part == "scanner") {
        return Scan();
    }
    if (part == "look") {
        return Look();
    }
    return 3;
}

class WindowsHostileProcesses : public WorkDirTest {
protected:
    void SetUp() override
    {
        WorkDirTest::SetUp();
        TakeTextsFromOracle(jobs_);
    }

    std::vector<MixJob> jobs_ = MixJobs();
};

TEST_F(WindowsHostileProcesses, ScannerHoldingEveryNewFileFailsNoCall)
{
    // Each name is created, removed and created again by every call: the
    // scanner's handle makes Windows refuse each step for a while. The
    // scanner also checks that every working file it sees is its owner's
    // alone.
    Child scanner("scanner");
    ASSERT_TRUE(scanner.started());
    ASSERT_EQ(scanner.Receive(1), "r");
    constexpr int kRounds = 10;
    const MixOutcome outcome = RunMix(jobs_, kRounds * static_cast<int>(jobs_.size()), 0);
    scanner.Send();
    int opened = 0;
    int notOwnerOnly = 0;
    char first[MAX_PATH] = {};
    const std::string report = scanner.Receive();
    ASSERT_GE(std::sscanf(report.c_str(), "%d %d %259s", &opened, &notOwnerOnly, first), 2) << report;
    std::printf("calls failed: %d of %d; files the scanner held: %d\n", outcome.wrong,
                kRounds * static_cast<int>(jobs_.size()), opened);
    EXPECT_EQ(outcome.wrong, 0) << outcome.first;
    // Every call makes at least three files; the scanner held most of them.
    EXPECT_GT(opened, kRounds * static_cast<int>(jobs_.size())) << "the scanner held too few files to show anything";
    EXPECT_EQ(notOwnerOnly, 0) << "working files not their owner's alone, the first " << first;
    EXPECT_EQ(scanner.ExitCode(), 0u);
    Sleep(200);  // the scanner's last handles go with it
    EXPECT_TRUE(DirectoryEntries().empty());
}

TEST_F(WindowsHostileProcesses, ProgramsStartedDuringCallsInheritNoWorkingFile)
{
    // Another thread of the host starts programs that inherit every handle
    // that may be inherited, as hosts do for their own pipes, while calls run.
    std::atomic<bool> calling {true};
    std::vector<std::string> sightings;
    std::atomic<int> started {0};
    std::thread starter([&] {
        while (calling) {
            Child looker("look");
            if (!looker.started()) {
                continue;
            }
            ++started;
            const std::string seen = looker.Receive();
            if (!seen.empty()) {
                sightings.push_back(seen);
            }
            looker.ExitCode();
        }
    });
    // Calls go on until enough programs have been started (a program takes
    // longer to start under Wine than a call takes).
    constexpr int kPrograms = 30;
    int calls = 0;
    MixOutcome outcome;
    while (started < kPrograms && calls < 3000) {
        const MixOutcome round = RunMix(jobs_, static_cast<int>(jobs_.size()), 0);
        calls += static_cast<int>(jobs_.size());
        if (round.wrong != 0 && outcome.wrong++ == 0) {
            outcome.first = round.first;
        }
    }
    calling = false;
    starter.join();
    std::printf("calls: %d; programs started: %d, with a working file: %zu\n", calls, started.load(),
                sightings.size());
    EXPECT_EQ(outcome.wrong, 0) << outcome.first;
    EXPECT_GE(started, kPrograms) << "too few programs started to show anything";
    EXPECT_TRUE(sightings.empty()) << sightings.size() << " programs inherited working files, the first:\n"
                                   << sightings.front();
}

// A working name held by a file of another's, open to everyone, that its
// maker holds so that it cannot be removed: the call writes nothing into it
// and never takes what it holds for an output. It returns 0 with no output.
TEST_F(WindowsHostileProcesses, NameHeldByAFileOpenToOthersGetsNothing)
{
    const std::string der = ReadFile(TestData("rsa2048.der"));
    const std::string bundle = ReadFile(TestData("chain.p12"));
    const std::string password = BundlePassword("chain");
    for (const char* name : {"TRN46CE0.tmp", "TRN46CEP.tmp", "TRN46CE1.tmp", "TRN46CE2.tmp"}) {
        Child holder(std::string("hold ") + name);
        ASSERT_TRUE(holder.started());
        ASSERT_EQ(holder.Receive(1), "r") << name;
        const Converted d = CallDerToPem(der);
        const Split p = CallPkcs12(bundle, password);
        holder.Send();
        EXPECT_EQ(holder.Receive(), "attacker text") << "the call wrote into " << name;
        EXPECT_EQ(holder.ExitCode(), 0u);
        EXPECT_EQ(d.result, QVIKE_OK) << name;
        EXPECT_EQ(p.result, QVIKE_OK) << name;
        EXPECT_EQ(d.length, 0) << name << ": " << d.pem;
        EXPECT_EQ(p.certsLength + p.fullLength, 0) << name << ": " << p.certs;
        std::remove(name);
        EXPECT_GT(CallDerToPem(der).length, 0) << "once the holder is gone";
    }
}

// A stale working file of the caller's own that was made read-only: removed,
// and the call works.
TEST_F(WindowsHostileProcesses, ReadOnlyWorkingFileOfOnesOwnIsRemoved)
{
    const std::string der = ReadFile(TestData("rsa2048.der"));
    const Converted expected = CallDerToPem(der);
    ASSERT_GT(expected.length, 0);
    for (const char* name : {"TRN46CE0.tmp", "TRN46CE1.tmp", "TRN46SL.err"}) {
        WriteFile(name, "stale");
        ASSERT_TRUE(SetFileAttributesA(name, FILE_ATTRIBUTE_READONLY)) << name;
        const Converted d = CallDerToPem(der);
        EXPECT_EQ(d.pem, expected.pem) << name;
        EXPECT_TRUE(DirectoryEntries().empty()) << name;
        SetFileAttributesA(name, FILE_ATTRIBUTE_NORMAL);
        std::remove(name);
    }
}

// A program that opens the new password file as soon as it appears, sharing
// neither its writing nor its removal, and holds it past the call: it never
// gets the file open, the call works, and no password stays behind.
TEST_F(WindowsHostileProcesses, PasswordFileHeldPastTheCallKeepsNoPassword)
{
    const std::string bundle = ReadFile(TestData("chain.p12"));
    const std::string password = BundlePassword("chain");
    for (const char* name : {"TRN46CEP.tmp", "TRN46CEQ.tmp"}) {
        Child holder(std::string("hold-when-made ") + name);
        ASSERT_TRUE(holder.started());
        ASSERT_EQ(holder.Receive(1), "r");
        Split p;
        for (int i = 0; i < 5; ++i) {
            p = CallPkcs12(bundle, password);
            EXPECT_GT(p.fullLength, 0) << name << ", call " << i;
        }
        holder.Send();
        const std::string seen = holder.Receive();
        EXPECT_EQ(seen.find(password), std::string::npos) << name << " held the password past the call: " << seen;
        EXPECT_EQ(holder.ExitCode(), 0u);
        Sleep(100);
        EXPECT_TRUE(DirectoryEntries().empty()) << name;
    }
}

// The front end's file with the private key is its owner's alone, as the
// library's working files are, also once it has replaced the target; the
// certificates' file takes the folder's access list.
TEST_F(WindowsHostileProcesses, FrontEndWritesTheKeyForItsOwnerAlone)
{
    WriteFile("b.p12", ReadFile(TestData("chain.p12")));
    WriteFile("pw", BundlePassword("chain") + "\n");
    WriteFile("full.pem", "an older text");
    std::string command = std::string("\"") + TRN46CE_TOOL +
                          "\" pkcs12 b.p12 --certs certs.pem --full full.pem --password-file pw";
    STARTUPINFOA startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info {};
    ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    WaitForSingleObject(info.hProcess, 60000);
    DWORD exitCode = 1;
    GetExitCodeProcess(info.hProcess, &exitCode);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    ASSERT_EQ(exitCode, 0u);
    for (const char* name : {"full.pem", "certs.pem"}) {
        HANDLE file = CreateFileA(name, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << name;
        EXPECT_EQ(IsOwnerOnly(file), std::string(name) == "full.pem") << name;
        CloseHandle(file);
    }
    EXPECT_NE(ReadFile("full.pem").find("PRIVATE KEY"), std::string::npos);
}

}  // namespace



int main(int argc, char** argv)
{
    if (argc > 2 && std::string(argv[1]) == "--child") {
        return RunChild(argv[2], argc > 3 ? argv[3] : "");
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
