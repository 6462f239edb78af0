// A host that calls from threads that come and go, as a thread pool does:
// whatever a calling thread leaves behind in the DLLs (libcrypto's state of
// the thread, linked into TRN46SL.dll) must go when the thread ends, or the
// host grows with every thread it ever had.
#include <cstdint>
#include <string>

#include <windows.h>
#include <psapi.h>

#include "calls.h"
#include "test_support.h"

namespace {

struct ThreadWork {
    std::string der;
    std::string bundle;
    std::string password;
    bool allRight = true;
};

// One thread's calls: both Ex exports and an original one.
DWORD WINAPI CallOnce(LPVOID parameter)
{
    auto* work = static_cast<ThreadWork*>(parameter);
    const ConvertedEx pem = CallDerToPemEx(work->der);
    const Split split = CallPkcs12Ex(work->bundle, work->password);
    const Converted original = CallDerToPem(work->der);
    if (pem.result != QVIKE_OK || pem.pem.empty() || split.result != QVIKE_OK || split.full.empty() ||
        original.result != QVIKE_OK || original.pem != pem.pem) {
        work->allRight = false;
    }
    return 0;
}

// Starts and ends `count` threads, one after another, each making the calls.
void RunThreads(ThreadWork& work, int count)
{
    for (int i = 0; i < count; ++i) {
        HANDLE thread = CreateThread(nullptr, 0, &CallOnce, &work, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        CloseHandle(thread);
    }
}

// The process's private bytes: the memory committed to it alone.
uint64_t PrivateBytes()
{
    PROCESS_MEMORY_COUNTERS_EX counters {};
    counters.cb = sizeof counters;
    EXPECT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                     sizeof counters));
    // Windows counts the same commit charge in both; Wine 8 fills only the
    // page-file one (its resident anonymous memory).
    return counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
}

class ThreadExit : public WorkDirTest {};

TEST_F(ThreadExit, HostOfManyThreadsKeepsItsMemory)
{
    ThreadWork work {ReadFile(TestData("rsa2048.der")), ReadFile(TestData("modern.p12")),
                     BundlePassword("modern")};
    // The first threads fill what the DLLs and the heap set up once.
    RunThreads(work, 500);
    const uint64_t after500 = PrivateBytes();
    RunThreads(work, 1500);
    const uint64_t after2000 = PrivateBytes();
    EXPECT_TRUE(work.allRight);
    // A thread whose state stays behind costs some 3.6 KB in these calls:
    // 5.4 MB over the last 1,500 threads. What a heap keeps for reuse stays
    // well under 1 MB.
    const int64_t grown = static_cast<int64_t>(after2000) - static_cast<int64_t>(after500);
    EXPECT_LT(grown, 1 << 20) << "private bytes after 500 threads " << after500 << ", after 2,000 " << after2000;
    EXPECT_TRUE(DirectoryEntries().empty());
}

}  // namespace
