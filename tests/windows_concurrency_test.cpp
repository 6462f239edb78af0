// Calls that overlap, as TRN46CE.dll meets them under Windows: threads of one
// process, processes that share one folder, a process ended while it holds
// the folder's mutex, and working names that another process holds open.
// The other processes are this program run again with "--child" and the part
// it plays; they talk to the test through their standard input and output.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "call_lock.h"
#include "call_mix.h"
#include "calls.h"
#include "test_support.h"
#include "trn46ce.h"
#include "windows_child.h"

namespace {

// What a child process does.

// "mix CALLS START": the calls of the mix, once the test says so; tells the
// first wrong one.
int MakeMixedCalls(int calls, int start)
{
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

int RunChild(const std::vector<std::string>& words)
{
    if (words.size() == 3 && words[0] == "mix") {
        return MakeMixedCalls(std::stoi(words[1]), std::stoi(words[2]));
    }
    if (words.size() == 2 && words[0] == "hold-lock") {
        return HoldLock(words[1]);
    }
    if (words.size() == 3 && words[0] == "hold-open") {
        return HoldOpen(words[1], words[2]);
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
    constexpr int kThreads = 4;
    constexpr int kCallsPerThread = 50;
    std::vector<MixOutcome> outcomes(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] { outcomes[t] = RunMix(jobs_, kCallsPerThread, t); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(outcomes[t].wrong, 0) << "thread " << t << ", first " << outcomes[t].first;
    }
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
        EXPECT_EQ(DirectoryEntries(), stale) << "nothing touched while the holder lives";
        holder.End();
        EXPECT_EQ(holder.ExitCode(), 9u);

        const Converted c = waiting ? call.get() : CallDerToPem(certificate.input);
        EXPECT_EQ(c.result, QVIKE_OK) << "waiting " << waiting;
        EXPECT_EQ(c.pem, certificate.pem) << "waiting " << waiting;
        EXPECT_TRUE(DirectoryEntries().empty()) << "waiting " << waiting << ": the password files go too";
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

// Run on its own (it waits out the full time), beside the other tests.
class WindowsLockHeld : public WorkDirTest {};

TEST_F(WindowsLockHeld, CallGivesUpAndTouchesNothing)
{
    Child holder("hold-lock " + BundlePassword("chain"));
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(holder.Receive(1), "r") << "the holder has the lock";
    const std::vector<std::string> stale = {"TRN46CE0.tmp", "TRN46CEP.tmp", "TRN46CEQ.tmp"};

    const Split s = CallPkcs12(ReadFile(TestData("chain.p12")), BundlePassword("chain"));
    EXPECT_EQ(s.result, QVIKE_OK);
    EXPECT_EQ(s.certsLength, 0);
    EXPECT_EQ(s.fullLength, 0);
    EXPECT_EQ(DirectoryEntries(), stale);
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
