// Calls that overlap, as TRN46CE.dll meets them under Windows: threads of one
// process, processes that share one folder, a process ended while it holds
// the folder's lock, working names that another process holds open, turns in
// order of arrival, and other processes that squat the names of kernel
// objects or the lock file's name.
// The other processes are this program run again with "--child" and the part
// it plays; they talk to the test through their standard input and output.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include <aclapi.h>

#include "call_lock.h"
#include "call_mix.h"
#include "calls.h"
#include "private_file.h"
#include "test_support.h"
#include "trn46ce.h"
#include "windows_child.h"

namespace {

// The lock file that calls in a folder share while they are made there.
const char kLockFile[] = "TRN46CE.lck";

// The name that the folder's mutex once had, which follows from the path
// alone: "Global\TRN46CE-" and the 64-bit FNV-1a hash of the folder's final
// path, upper-cased, over its UTF-16 code units.
std::string NameFromThePath()
{
    std::vector<wchar_t> path(32768);
    HANDLE folder = CreateFileW(L".", FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const DWORD length =
        GetFinalPathNameByHandleW(folder, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    CloseHandle(folder);
    LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, path.data(), static_cast<int>(length), path.data(),
                 static_cast<int>(length));
    uint64_t hash = 14695981039346656037ull;
    for (DWORD i = 0; i < length; ++i) {
        hash = (hash ^ static_cast<uint16_t>(path[i])) * 1099511628211ull;
    }
    char name[64];
    std::snprintf(name, sizeof name, "Global\\TRN46CE-%016llx", static_cast<unsigned long long>(hash));
    return name;
}

// What a child process does.

// "mix CALLS START [WAIT]": the calls of the mix, once the test says so,
// each waiting at most WAIT ms for its turn (the header's time when none is
// given); tells the first wrong one.
int MakeMixedCalls(int calls, int start, unsigned waitMs)
{
    const LockSeamSettings seam(waitMs);
    std::vector<MixJob> jobs = MixJobs();
    TakeTextsFromOracle(jobs);
    Await();
    const MixOutcome outcome = RunMix(jobs, calls, start);
    if (outcome.wrong != 0) {
        Tell(std::to_string(outcome.wrong) + " wrong, first " + outcome.first);
    }
    return outcome.wrong == 0 ? 0 : 1;
}

// "hold-lock PASSWORD": takes the lock as a call does, writes what a
// QVIKE_Pkcs12 call ended after writing the password leaves, and waits.
int HoldLock(const std::string& password)
{
    const CallLock lock;
    if (!lock.held()) {
        return 2;
    }
    for (const char* name : {"TRN46CE0.tmp", "TRN46CEP.tmp", "TRN46CEQ.tmp"}) {
        HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        WriteFile(file, password.data(), static_cast<DWORD>(password.size()), &written, nullptr);
        CloseHandle(file);
    }
    Tell("r");
    Await();
    return 0;
}

// "hold-open NAME SHARING": creates the file, shared for reading and writing
// and, with SHARING "delete", for deleting; once the test says so, tells
// everything it reads through its handle.
int HoldOpen(const std::string& name, const std::string& sharing)
{
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (sharing == "delete" ? FILE_SHARE_DELETE : 0);
    HANDLE file = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 2;
    }
    Tell("r");
    Await();
    std::string content(QVIKE_MAX_BYTES, '\0');
    DWORD read = 0;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &read, nullptr);
    CloseHandle(file);
    Tell(content.substr(0, read));
    return 0;
}

// "squat KIND NAME": puts an object of the kind at the name and keeps it
// until the test says so: "event", "owned-mutex" (a mutex it holds), or
// "empty-access-list" (a mutex that nobody may open: made so, or, where one
// stands at the name already, its access list emptied).
int Squat(const std::string& kind, const std::string& name)
{
    const std::wstring wide(name.begin(), name.end());
    HANDLE object = nullptr;
    if (kind == "event") {
        object = CreateEventW(nullptr, TRUE, FALSE, wide.c_str());
    } else if (kind == "owned-mutex") {
        object = CreateMutexW(nullptr, TRUE, wide.c_str());
    } else if (kind == "empty-access-list") {
        ACL empty {};
        InitializeAcl(&empty, sizeof empty, ACL_REVISION);
        object = OpenMutexW(WRITE_DAC, FALSE, wide.c_str());
        if (object != nullptr) {
            if (SetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &empty,
                                nullptr) != ERROR_SUCCESS) {
                return 4;
            }
        } else {
            SECURITY_DESCRIPTOR descriptor {};
            InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
            SetSecurityDescriptorDacl(&descriptor, TRUE, &empty, FALSE);
            SECURITY_ATTRIBUTES attributes {sizeof attributes, &descriptor, FALSE};
            object = CreateMutexW(&attributes, FALSE, wide.c_str());
        }
    }
    if (object == nullptr || (kind != "empty-access-list" && GetLastError() == ERROR_ALREADY_EXISTS)) {
        return 2;
    }
    Tell("r");
    Await();
    CloseHandle(object);
    return 0;
}

// "timed-calls CALLS": the chain bundle's calls once the test says so; tells
// each call's time in seconds, or -1 for a call without its texts.
int MakeTimedCalls(int calls)
{
    std::vector<MixJob> jobs = MixJobs();
    TakeTextsFromOracle(jobs);
    const MixJob& chain = JobOf(jobs, "chain");
    Await();
    std::string told;
    for (int i = 0; i < calls; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const bool right = CallOnce(chain).empty();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        told += std::to_string(right ? seconds : -1) + "\n";
    }
    Tell(told);
    return 0;
}

int RunChild(const std::vector<std::string>& words)
{
    if ((words.size() == 3 || words.size() == 4) && words[0] == "mix") {
        return MakeMixedCalls(std::stoi(words[1]), std::stoi(words[2]),
                              words.size() == 4 ? std::stoul(words[3]) : QVIKE_LOCK_TIMEOUT_MS);
    }
    if (words.size() == 2 && words[0] == "hold-lock") {
        return HoldLock(words[1]);
    }
    if (words.size() == 3 && words[0] == "hold-open") {
        return HoldOpen(words[1], words[2]);
    }
    if (words.size() == 3 && words[0] == "squat") {
        return Squat(words[1], words[2]);
    }
    if (words.size() == 2 && words[0] == "timed-calls") {
        return MakeTimedCalls(std::stoi(words[1]));
    }
    return 3;
}

class WindowsConcurrency : public WorkDirTest {
protected:
    void SetUp() override
    {
        WorkDirTest::SetUp();
        TakeTextsFromOracle(jobs_);
    }

    std::vector<MixJob> jobs_ = MixJobs();
};

TEST_F(WindowsConcurrency, ThreadsOfOneProcessEachGetTheirOwnTexts)
{
    EXPECT_EQ(RunMixInThreads(jobs_, 4, 50), 0);
    EXPECT_TRUE(DirectoryEntries().empty());
}

TEST_F(WindowsConcurrency, ProcessesInOneFolderEachGetTheirOwnTexts)
{
    for (int processes : {2, 4}) {
        std::vector<std::unique_ptr<Child>> children;
        for (int p = 0; p < processes; ++p) {
            children.push_back(std::make_unique<Child>("mix 30 " + std::to_string(p)));
            ASSERT_TRUE(children.back()->started());
        }
        // All start their calls together.
        for (auto& child : children) {
            child->Send();
        }
        for (int p = 0; p < processes; ++p) {
            const std::string told = children[p]->Receive();
            EXPECT_EQ(children[p]->ExitCode(), 0u) << "process " << p << " of " << processes << ": " << told;
        }
        EXPECT_TRUE(DirectoryEntries().empty()) << processes << " processes";
    }
}

TEST_F(WindowsConcurrency, NoCallWaitsOutALockThatIsFree)
{
    // A host of many threads and more processes, all calling in one folder
    // at once: every call gets its turn while the lock is free; none comes
    // back without output, at once or after its wait.
    constexpr int kThreads = 8;
    constexpr int kProcesses = 3;
    constexpr int kCalls = 40;
    const unsigned waitMs = 5000;
    const LockSeamSettings seam(waitMs);
    std::vector<std::unique_ptr<Child>> children;
    for (int p = 0; p < kProcesses; ++p) {
        children.push_back(std::make_unique<Child>("mix " + std::to_string(kCalls) + " " + std::to_string(p) + " " +
                                                   std::to_string(waitMs)));
        ASSERT_TRUE(children.back()->started());
    }
    for (auto& child : children) {
        child->Send();
    }
    EXPECT_EQ(RunMixInThreads(jobs_, kThreads, kCalls), 0);
    for (int p = 0; p < kProcesses; ++p) {
        const std::string told = children[p]->Receive();
        EXPECT_EQ(children[p]->ExitCode(), 0u) << "process " << p << ": " << told;
    }
    EXPECT_TRUE(DirectoryEntries().empty());
}

TEST_F(WindowsConcurrency, HostThatMovesToAnotherFolderKeepsEveryText)
{
    // The process keeps the mutex of its last folder open and gives a lock
    // file it makes the same random name. A host that called in this folder
    // goes on in another, while another process calls in this one, then
    // comes back while that process still calls here: every call of both
    // gets its texts, and both folders are left empty.
    ASSERT_EQ(RunMix(jobs_, 4, 0).wrong, 0);
    Child child("mix 60 1");
    ASSERT_TRUE(child.started());
    const std::filesystem::path other = dir_ / "other";
    std::filesystem::create_directory(other);
    std::filesystem::current_path(other);
    child.Send();
    const MixOutcome there = RunMix(jobs_, 20, 2);
    EXPECT_TRUE(DirectoryEntries().empty()) << "the other folder";
    std::filesystem::current_path(dir_);
    const MixOutcome back = RunMix(jobs_, 20, 3);
    EXPECT_EQ(there.wrong, 0) << "in the other folder, first " << there.first;
    EXPECT_EQ(back.wrong, 0) << "back in this folder, first " << back.first;
    const std::string told = child.Receive();
    EXPECT_EQ(child.ExitCode(), 0u) << told;
    std::filesystem::remove(other);
    EXPECT_TRUE(DirectoryEntries().empty());
}

TEST_F(WindowsConcurrency, LockFileLeftWithoutItsNameIsTakenOver)
{
    // A call that made the lock file and was ended before it wrote the
    // mutex's name in it leaves it empty: the next call writes the name
    // itself and converts, and the file goes with it.
    std::FILE* left = OpenPrivateFile(kLockFile, PrivateFileMode::CreateNew);
    ASSERT_NE(left, nullptr);
    std::fclose(left);
    const MixJob& certificate = JobOf(jobs_, "rsa2048.der");
    const Converted converted = CallDerToPem(certificate.input);
    EXPECT_EQ(converted.result, QVIKE_OK);
    EXPECT_EQ(converted.pem, certificate.pem);
    EXPECT_TRUE(DirectoryEntries().empty());
}

TEST_F(WindowsConcurrency, LockFileGoneWhileARefusedCallLooksAtItIsMadeAnew)
{
    // A lock file that the last call out is removing refuses every open
    // (access denied) until its last handle is closed, and is gone a moment
    // later; a call refused by it looks at the name to tell such a file from
    // a squatter's, and may find nothing there any more. It then makes the
    // lock file anew and converts, as if it had come a moment later. Wine
    // opens a file being removed like any other, so a folder at the name,
    // which also refuses the open, stands in for it, and goes while the call
    // that it refused pauses before it looks.
    const LockSeamSettings seam(5000);
    SetLockStepPause(LockStep::RefusedOpen, 400000);
    ASSERT_TRUE(CreateDirectoryA(kLockFile, nullptr));
    std::thread remover([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        RemoveDirectoryA(kLockFile);
    });
    const MixJob& certificate = JobOf(jobs_, "rsa2048.der");
    const Converted converted = CallDerToPem(certificate.input);
    remover.join();
    EXPECT_EQ(converted.result, QVIKE_OK);
    EXPECT_EQ(converted.pem, certificate.pem);
    EXPECT_TRUE(DirectoryEntries().empty());
}

TEST_F(WindowsConcurrency, MutexOfAnEndedProcessIsTakenOver)
{
    // A call that waits for the mutex when the holder ends finds it
    // abandoned; one made after finds it gone with the holder's handle.
    const MixJob& certificate = JobOf(jobs_, "rsa2048.der");
    const std::vector<std::string> stale = {"TRN46CE0.tmp", "TRN46CEP.tmp", "TRN46CEQ.tmp"};
    for (bool waiting : {true, false}) {
        Child holder("hold-lock " + BundlePassword("chain"));
        ASSERT_TRUE(holder.started());
        ASSERT_EQ(holder.Receive(1), "r") << "the holder has the lock";

        std::future<Converted> call;
        if (waiting) {
            call = std::async(std::launch::async, [&] { return CallDerToPem(certificate.input); });
            EXPECT_EQ(call.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout)
                << "the call waits for the holder";
        }
        std::vector<std::string> present = stale;
        present.insert(present.begin(), kLockFile);
        EXPECT_EQ(DirectoryEntries(), present) << "nothing touched while the holder lives";
        holder.End();
        EXPECT_EQ(holder.ExitCode(), 9u);

        const Converted c = waiting ? call.get() : CallDerToPem(certificate.input);
        EXPECT_EQ(c.result, QVIKE_OK) << "waiting " << waiting;
        EXPECT_EQ(c.pem, certificate.pem) << "waiting " << waiting;
        EXPECT_TRUE(DirectoryEntries().empty()) << "waiting " << waiting << ": the password files and the lock file go too";
    }
}

TEST_F(WindowsConcurrency, NameHeldOpenByAnotherProcessGetsNoSecret)
{
    // Whatever the holder allows, the library cannot create the file anew
    // while it is open, so no password and no key goes out.
    const MixJob& chain = JobOf(jobs_, "chain");
    const struct Case {
        const char* name;
        const char* sharing;
        std::vector<std::string> left;  // once the holder has closed its handle
    } cases[] = {
        {"TRN46CEP.tmp", "no-delete", {"TRN46CEP.tmp"}},
        {"TRN46CEP.tmp", "delete", {}},
        {"TRN46CE2.tmp", "no-delete", {"TRN46CE2.tmp"}},
        {"TRN46CE2.tmp", "delete", {}},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.name) + ", " + c.sharing;
        Child holder(std::string("hold-open ") + c.name + " " + c.sharing);
        ASSERT_TRUE(holder.started());
        ASSERT_EQ(holder.Receive(1), "r") << what;

        const Split s = CallPkcs12(chain.input, chain.password);
        EXPECT_EQ(s.result, QVIKE_OK) << what;
        EXPECT_EQ(s.certsLength, 0) << what;
        EXPECT_EQ(s.fullLength, 0) << what;

        holder.Send();
        EXPECT_EQ(holder.Receive(), "") << what << ": what the holder read";
        EXPECT_EQ(holder.ExitCode(), 0u) << what;
        EXPECT_EQ(DirectoryEntries(), c.left) << what;
        std::error_code ignored;
        std::filesystem::remove(c.name, ignored);
    }
}

TEST_F(WindowsConcurrency, ObjectsAtTheNameOnceDerivedFromThePathChangeNothing)
{
    // Another process puts an event, a mutex it holds, or a mutex that
    // nobody may open at the name that follows from the folder's path, before
    // or while another process holds the lock: the call waits for the holder,
    // and then gives its text.
    const MixJob& certificate = JobOf(jobs_, "rsa2048.der");
    const std::string name = NameFromThePath();
    const struct Case {
        const char* kind;
        bool whileHeld;  // put there while the holder has the lock
    } cases[] = {{"event", false}, {"owned-mutex", false}, {"empty-access-list", true}};
    for (const Case& c : cases) {
        std::unique_ptr<Child> squatter;
        const auto squat = [&] {
            squatter = std::make_unique<Child>(std::string("squat ") + c.kind + " " + name);
            return squatter->Receive(1) == "r";
        };
        if (!c.whileHeld && !squat()) {
            ADD_FAILURE() << c.kind << ": cannot be put at " << name;
            continue;
        }
        Child holder("hold-lock " + BundlePassword("chain"));
        if (holder.Receive(1) != "r") {
            ADD_FAILURE() << c.kind << ": the holder cannot take the lock (exit code " << holder.ExitCode() << ")";
            continue;
        }
        if (c.whileHeld && !squat()) {
            ADD_FAILURE() << c.kind << ": cannot be put at " << name;
            continue;
        }
        std::future<Converted> call = std::async(std::launch::async, [&] { return CallDerToPem(certificate.input); });
        EXPECT_EQ(call.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout)
            << c.kind << ": the call waits for the holder";
        holder.Send();
        EXPECT_EQ(holder.ExitCode(), 0u) << c.kind;
        const Converted converted = call.get();
        EXPECT_EQ(converted.result, QVIKE_OK) << c.kind;
        EXPECT_EQ(converted.pem, certificate.pem) << c.kind;
        squatter->Send();
        EXPECT_EQ(squatter->ExitCode(), 0u) << c.kind;
        EXPECT_TRUE(DirectoryEntries().empty()) << c.kind;
        std::error_code ignored;
        for (const std::string& entry : DirectoryEntries()) {
            std::filesystem::remove_all(entry, ignored);
        }
    }
}

TEST_F(WindowsConcurrency, LockHeldByAnythingButTheCallersOwnFailsCallsAtOnce)
{
    // Whatever stands at the lock file's name but a file of the caller's
    // own, and whatever holds the name of the folder's mutex but a mutex the
    // caller may use: the call returns at once with no output and touches
    // nothing; it never goes ahead on another lock.
    const MixJob& certificate = JobOf(jobs_, "rsa2048.der");
    const auto callTime = [&certificate](bool withOutput, const std::string& what) {
        std::vector<double> times;
        for (int i = 0; i < 3; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const Converted c = CallDerToPem(certificate.input);
            times.push_back(SecondsSince(start));
            EXPECT_EQ(c.result, QVIKE_OK) << what;
            EXPECT_EQ(c.length > 0, withOutput) << what;
        }
        return Median(times);
    };
    const double normal = callTime(true, "a call that converts");

    // A holder ended while it has the lock leaves the lock file, and in it
    // the random name of the folder's mutex.
    const auto leaveLockFile = [this] {
        Child holder("hold-lock " + BundlePassword("chain"));
        const bool held = holder.Receive(1) == "r";
        holder.End();
        return held;
    };
    const auto mutexName = [] {
        const std::string secret = ReadFile(kLockFile);
        std::wstring name = L"Global\\TRN46CE-";
        for (unsigned char byte : secret) {
            name += L"0123456789abcdef"[byte >> 4];
            name += L"0123456789abcdef"[byte & 0xF];
        }
        return name;
    };
    HANDLE planted = nullptr;
    const struct Case {
        const char* what;
        std::function<bool()> plant;  // false: cannot be shown on this system
    } cases[] = {
        {"a folder at the lock file's name", [] { return CreateDirectoryA(kLockFile, nullptr) != 0; }},
        {"a file of another account at the lock file's name",
         [] {
             HANDLE file = CreateFileA(kLockFile, GENERIC_WRITE | WRITE_OWNER | READ_CONTROL, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
             unsigned char system[SECURITY_MAX_SID_SIZE];
             DWORD size = sizeof system;
             CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &size);
             SetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, system, nullptr, nullptr, nullptr);
             PSID owner = nullptr;
             PSECURITY_DESCRIPTOR descriptor = nullptr;
             GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                             &descriptor);
             const bool taken = owner != nullptr && EqualSid(owner, system);
             LocalFree(descriptor);
             CloseHandle(file);
             return taken;
         }},
        {"an event at the folder's mutex name",
         [&] {
             planted = leaveLockFile() ? CreateEventW(nullptr, TRUE, FALSE, mutexName().c_str()) : nullptr;
             return planted != nullptr;
         }},
        {"a mutex that nobody may open at the folder's mutex name",
         [&] {
             if (!leaveLockFile()) {
                 return false;
             }
             ACL empty {};
             InitializeAcl(&empty, sizeof empty, ACL_REVISION);
             SECURITY_DESCRIPTOR descriptor {};
             InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
             SetSecurityDescriptorDacl(&descriptor, TRUE, &empty, FALSE);
             SECURITY_ATTRIBUTES attributes {sizeof attributes, &descriptor, FALSE};
             planted = CreateMutexW(&attributes, FALSE, mutexName().c_str());
             return planted != nullptr;
         }},
    };
    for (const Case& c : cases) {
        if (!c.plant()) {
            std::printf("%s: cannot be shown on this system, left out\n", c.what);
        } else {
            const std::vector<std::string> entries = DirectoryEntries();
            std::vector<std::string> contents;
            for (const std::string& name : entries) {
                contents.push_back(std::filesystem::is_regular_file(name) ? ReadFile(name) : "");
            }
            EXPECT_LT(callTime(false, c.what), normal) << c.what << ": a refused call takes less than one that converts";
            EXPECT_EQ(DirectoryEntries(), entries) << c.what;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                EXPECT_EQ(std::filesystem::is_regular_file(entries[i]) ? ReadFile(entries[i]) : "", contents[i])
                    << c.what << ": " << entries[i];
            }
        }
        if (planted != nullptr) {
            CloseHandle(planted);
            planted = nullptr;
        }
        std::error_code ignored;
        for (const std::string& name : DirectoryEntries()) {
            std::filesystem::remove_all(name, ignored);
        }
    }
}

TEST_F(WindowsConcurrency, TurnsGoInOrderOfArrival)
{
    // A host of many threads and single-threaded processes in one folder,
    // all calling at once all along: no call waits for more than the calls
    // ahead of it, one per other caller.
    constexpr int kThreads = 16;
    constexpr int kProcesses = 4;
    constexpr int kCallsEach = 4;
    constexpr int kCallers = kThreads + kProcesses;
    const MixJob& chain = JobOf(jobs_, "chain");
    std::vector<std::unique_ptr<Child>> children;
    for (int p = 0; p < kProcesses; ++p) {
        children.push_back(std::make_unique<Child>("timed-calls " + std::to_string(kCallsEach)));
        ASSERT_TRUE(children.back()->started());
    }
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    std::vector<double> times;
    std::mutex timesMutex;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            started.wait();
            for (int i = 0; i < kCallsEach; ++i) {
                const auto start = std::chrono::steady_clock::now();
                const bool right = CallOnce(chain).empty();
                const double seconds = SecondsSince(start);
                const std::lock_guard<std::mutex> guard(timesMutex);
                times.push_back(right ? seconds : -1);
            }
        });
    }
    // The children have read their texts by now (they wait for the word).
    Sleep(2000);
    const auto runStart = std::chrono::steady_clock::now();
    for (auto& child : children) {
        child->Send();
    }
    go.set_value();
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (auto& child : children) {
        const std::string told = child->Receive();
        std::size_t at = 0;
        for (std::size_t end; (end = told.find('\n', at)) != std::string::npos; at = end + 1) {
            times.push_back(std::stod(told.substr(at, end - at)));
        }
        EXPECT_EQ(child->ExitCode(), 0u);
    }

    ASSERT_EQ(times.size(), static_cast<std::size_t>(kCallers * kCallsEach));
    ExpectTurnsInOrderOfArrival(times, SecondsSince(runStart), kCallers);
    EXPECT_TRUE(DirectoryEntries().empty());
}

class WindowsLockHeld : public WorkDirTest {};

TEST_F(WindowsLockHeld, CallGivesUpAndTouchesNothing)
{
    const LockSeamSettings seam(500);
    Child holder("hold-lock " + BundlePassword("chain"));
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(holder.Receive(1), "r") << "the holder has the lock";
    const std::vector<std::string> stale = {"TRN46CE0.tmp", "TRN46CEP.tmp", "TRN46CEQ.tmp"};

    const Split s = CallPkcs12(ReadFile(TestData("chain.p12")), BundlePassword("chain"));
    EXPECT_EQ(s.result, QVIKE_OK);
    EXPECT_EQ(s.certsLength, 0);
    EXPECT_EQ(s.fullLength, 0);
    std::vector<std::string> present = stale;
    present.insert(present.begin(), kLockFile);
    EXPECT_EQ(DirectoryEntries(), present);
    for (const std::string& name : stale) {
        EXPECT_EQ(ReadFile(name), BundlePassword("chain")) << name << " untouched";
    }
    holder.End();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && std::string(argv[1]) == "--child") {
        return RunChild(std::vector<std::string>(argv + 2, argv + argc));
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
