// A 32-bit host that has used up its address space but for K bytes when it
// makes its first call: each export's first call then fails cleanly or
// converts, never takes the host down, leaves no file in the folder, and
// keeps no failure: once the memory is back, the same call converts.
//
// Each case is a fresh process (this program run again with "--child"),
// since what is tried is a process's first call; or a thread's first call,
// in a process that has made one before. The child reads its input
// and the texts it must get while memory is plentiful, reserves a block of K
// bytes, fills the rest of its address space (reservations, largest first,
// then the heaps, to their last few bytes, to 64 or 512 bytes or to a
// page), lets the K bytes go and calls; then it gives all the memory back,
// looks at the folder, calls again and tells the test what it saw. It
// allocates nothing of its own between the filling and the release.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include "test_support.h"
#include "trn46ce.h"
#include "windows_child.h"

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// The K swept: none, a few pages, and on to a few hundred MiB, denser where
// a load or a first set-up runs out part-way.
constexpr std::size_t kLeftBytes[] = {
    0,        64 * 1024, 512 * 1024, 1 * kMiB,  2 * kMiB,  3 * kMiB,  4 * kMiB,  6 * kMiB,
    8 * kMiB, 12 * kMiB, 16 * kMiB,  24 * kMiB, 32 * kMiB, 64 * kMiB, 256 * kMiB,
};

// --- The child --------------------------------------------------------------

// Everything the child keeps is static: nothing is allocated while the
// address space is full.
constexpr std::size_t kMostBytes = 64 * 1024;
struct Texts {
    char input[kMostBytes];
    DWORD inputLength;
    char first[kMostBytes];
    DWORD firstLength;
    char second[kMostBytes];
    DWORD secondLength;
};
Texts expected;
char firstOut[kMostBytes];
char secondOut[kMostBytes];

constexpr std::size_t kMostReservations = 40000;
void* reservations[kMostReservations];
std::size_t reservationCount = 0;
// Heap blocks are kept in a list through their own first bytes.
void* heapBlocks = nullptr;
void* crtBlocks = nullptr;

bool ReadWhole(const std::string& path, char* buffer, DWORD& length)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool read = ReadFile(file, buffer, kMostBytes, &length, nullptr) && length < kMostBytes;
    CloseHandle(file);
    return read;
}

// Reserves the address space, largest pieces first, then fills the heap of
// the process and the C runtime's with blocks of 1 MiB down to smallest
// bytes: with a smallest of a few bytes nothing at all is left in them, with
// a larger one the small allocations still find room (and a call gets
// further before it runs out).
void FillAddressSpace(std::size_t smallest)
{
    for (std::size_t size = std::size_t {1} << 30; size >= 64 * 1024; size /= 2) {
        while (reservationCount < kMostReservations) {
            void* block = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
            if (block == nullptr) {
                break;
            }
            reservations[reservationCount++] = block;
        }
    }
    for (std::size_t size = 1 * kMiB; size >= smallest; size /= 2) {
        while (void* block = HeapAlloc(GetProcessHeap(), 0, size)) {
            *static_cast<void**>(block) = heapBlocks;
            heapBlocks = block;
        }
        while (void* block = std::malloc(size)) {
            *static_cast<void**>(block) = crtBlocks;
            crtBlocks = block;
        }
    }
}

void ReleaseAddressSpace()
{
    while (heapBlocks != nullptr) {
        void* next = *static_cast<void**>(heapBlocks);
        HeapFree(GetProcessHeap(), 0, heapBlocks);
        heapBlocks = next;
    }
    while (crtBlocks != nullptr) {
        void* next = *static_cast<void**>(crtBlocks);
        std::free(crtBlocks);
        crtBlocks = next;
    }
    while (reservationCount > 0) {
        VirtualFree(reservations[--reservationCount], 0, MEM_RELEASE);
    }
}

struct Outcome {
    int32_t result;
    bool rightText;  // every text as the command line writes it
    bool noText;     // every length 0
};

// One call of the export named, with buffers large enough for any text.
Outcome Call(const std::string& exportName)
{
    const auto* input = reinterpret_cast<const unsigned char*>(expected.input);
    const auto inputLength = static_cast<int32_t>(expected.inputLength);
    int32_t firstLength = -1;
    int32_t secondLength = 0;
    int32_t result = -1;
    if (exportName == "der") {
        result = QVIKE_DerToPem(input, inputLength, reinterpret_cast<unsigned char*>(firstOut), &firstLength);
    } else if (exportName == "der-ex") {
        result = QVIKE_DerToPemEx(input, inputLength, firstOut, kMostBytes, &firstLength);
    } else if (exportName == "pkcs12") {
        result = QVIKE_Pkcs12(input, inputLength, nullptr, 0, reinterpret_cast<unsigned char*>(firstOut),
                              &firstLength, reinterpret_cast<unsigned char*>(secondOut), &secondLength);
    } else {
        result = QVIKE_Pkcs12Ex(input, inputLength, nullptr, 0, firstOut, kMostBytes, &firstLength, secondOut,
                                kMostBytes, &secondLength);
    }
    const bool right = static_cast<DWORD>(firstLength) == expected.firstLength &&
                       std::memcmp(firstOut, expected.first, expected.firstLength) == 0 &&
                       static_cast<DWORD>(secondLength) == expected.secondLength &&
                       std::memcmp(secondOut, expected.second, expected.secondLength) == 0;
    return {result, right, firstLength == 0 && secondLength == 0};
}

// The names in the current folder, each followed by a space.
std::string FolderEntries()
{
    std::string names;
    WIN32_FIND_DATAA found {};
    HANDLE search = FindFirstFileA("*", &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        if (std::strcmp(found.cFileName, ".") != 0 && std::strcmp(found.cFileName, "..") != 0) {
            names += found.cFileName;
            names += ' ';
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

// The call a thread of its own makes, and its outcome. The thread ends only
// once the memory is back: under Wine a thread's end needs memory of the
// system's own.
std::string threadExport;
Outcome threadOutcome {-1, false, false};
HANDLE threadStarted = nullptr;
HANDLE threadGo = nullptr;
HANDLE threadCalled = nullptr;
HANDLE threadEnd = nullptr;

DWORD WINAPI CallingThread(void*)
{
    SetEvent(threadStarted);
    WaitForSingleObject(threadGo, INFINITE);
    threadOutcome = Call(threadExport);
    SetEvent(threadCalled);
    WaitForSingleObject(threadEnd, INFINITE);
    return 0;
}

// Told as one line: "first R right|none|wrong left [NAMES] later R right|...".
// In a fresh thread: the process has made the same call once before the
// filling, and the first call short of memory is that of a thread started
// before it, the thread's first.
int RunChild(const std::string& exportName, std::size_t left, std::size_t smallest, bool freshThread)
{
    // A crash ends the child at once, with no debugger started that would
    // keep its pipe to the test open.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    const bool certificate = exportName.rfind("der", 0) == 0;
    const std::string input = certificate ? TestData("rsa2048.der").string()
                                          : TestData("empty-password.p12").string();
    const std::string oracle = std::string(TRN46_ORACLE_DIR) + "/" +
                               (certificate ? "rsa2048.x509.pem" : "empty-password.certs.pem");
    expected.secondLength = 0;
    if (!ReadWhole(input, expected.input, expected.inputLength) ||
        !ReadWhole(oracle, expected.first, expected.firstLength) ||
        (!certificate && !ReadWhole(std::string(TRN46_ORACLE_DIR) + "/empty-password.full.pem", expected.second,
                                    expected.secondLength))) {
        Tell("cannot read the inputs");
        return 1;
    }
    HANDLE thread = nullptr;
    if (freshThread) {
        threadExport = exportName;
        threadStarted = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        threadGo = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        threadCalled = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        threadEnd = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread = threadStarted != nullptr && threadGo != nullptr && threadCalled != nullptr && threadEnd != nullptr &&
                         Call(exportName).rightText
                     ? CreateThread(nullptr, 0, CallingThread, nullptr, 0, nullptr)
                     : nullptr;
        // The thread has started (the libraries were told of it) before the
        // memory is taken.
        if (thread == nullptr || WaitForSingleObject(threadStarted, INFINITE) != WAIT_OBJECT_0) {
            Tell("cannot make the first call or start the thread");
            return 1;
        }
    }
    void* kept = left != 0 ? VirtualAlloc(nullptr, left, MEM_RESERVE, PAGE_NOACCESS) : nullptr;
    if (left != 0 && kept == nullptr) {
        Tell("cannot reserve the bytes to leave");
        return 1;
    }
    FillAddressSpace(smallest);
    if (kept != nullptr) {
        VirtualFree(kept, 0, MEM_RELEASE);
    }

    Outcome first {-1, false, false};
    if (thread != nullptr) {
        SetEvent(threadGo);
        WaitForSingleObject(threadCalled, INFINITE);
        first = threadOutcome;
    } else {
        first = Call(exportName);
    }
    ReleaseAddressSpace();
    if (thread != nullptr) {
        SetEvent(threadEnd);
        WaitForSingleObject(thread, INFINITE);
    }
    const std::string leftBehind = FolderEntries();
    const Outcome later = Call(exportName);
    auto text = [](const Outcome& o) { return o.rightText ? "right" : o.noText ? "none" : "wrong"; };
    Tell("first " + std::to_string(first.result) + " " + text(first) + " left [" + leftBehind + "] later " +
         std::to_string(later.result) + " " + text(later) + " left [" + FolderEntries() + "]");
    return 0;
}

// --- The test ---------------------------------------------------------------

struct Case {
    const char* exportName;
    std::size_t left;
    std::size_t smallest;  // the smallest heap block of the filling
    bool freshThread;      // the first call of a thread, in a process that made one
};

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    for (const char* exportName : {"der", "der-ex", "pkcs12", "pkcs12-ex"}) {
        for (std::size_t left : kLeftBytes) {
            for (std::size_t smallest : {sizeof(void*), std::size_t {64}, std::size_t {512}, std::size_t {4096}}) {
                cases.push_back({exportName, left, smallest, false});
            }
            cases.push_back({exportName, left, sizeof(void*), true});
        }
    }
    return cases;
}

class LowMemory : public WorkDirTest, public ::testing::WithParamInterface<Case> {};

// What a first call short of memory may give: the right text, or a failure
// with no text that says nothing about the input (the Ex exports' own
// result for it; the original exports' failed run, or no output).
std::vector<std::string> AllowedFirst(const std::string& exportName)
{
    if (exportName.find("-ex") != std::string::npos) {
        return {"first 0 right", "first 9 none"};
    }
    return {"first 0 right", "first 5 none", "first 0 none"};
}

TEST_P(LowMemory, FirstCallFailsCleanlyAndALaterOneConverts)
{
    const Case c = GetParam();
    Child child(std::string(c.exportName) + " " + std::to_string(c.left) + " " + std::to_string(c.smallest) +
                (c.freshThread ? " thread" : ""));
    ASSERT_TRUE(child.started());
    const std::string told = child.Receive();
    const DWORD exitCode = child.ExitCode();
    ASSERT_EQ(exitCode, 0u) << std::hex << "exit code 0x" << exitCode << ": " << told;
    const std::size_t leftAt = told.find(" left [");
    ASSERT_NE(leftAt, std::string::npos) << told;
    const std::vector<std::string> allowed = AllowedFirst(c.exportName);
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), told.substr(0, leftAt)), allowed.end()) << told;
    EXPECT_EQ(told.substr(leftAt), " left [] later 0 right left []") << told;
    EXPECT_TRUE(DirectoryEntries().empty());
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    std::string name = info.param.exportName;
    for (char& ch : name) {
        ch = ch == '-' ? '_' : ch;
    }
    return name + "_" + std::to_string(info.param.left / 1024) + "KiB_left_heaps_to_" +
           std::to_string(info.param.smallest) + (info.param.freshThread ? "_fresh_thread" : "");
}

INSTANTIATE_TEST_SUITE_P(Sweep, LowMemory, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace

int main(int argc, char** argv)
{
    if ((argc == 5 || argc == 6) && std::string(argv[1]) == "--child") {
        return RunChild(argv[2], std::strtoul(argv[3], nullptr, 10), std::strtoul(argv[4], nullptr, 10),
                        argc == 6 && std::string(argv[5]) == "thread");
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
