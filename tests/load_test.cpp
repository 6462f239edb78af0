// Many consecutive calls of each conversion in one process: no file
// descriptor is left open, resident memory stays flat, no file is left
// behind. TRN46_LOAD_CALLS sets the number of calls (scripts/load.sh runs
// 100,000 of each); the default keeps the test run short.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "calls.h"
#include "test_support.h"
#include "trn46ce.h"

namespace {

int Calls(int byDefault)
{
    const char* set = std::getenv("TRN46_LOAD_CALLS");
    return set != nullptr ? std::atoi(set) : byDefault;
}

std::size_t OpenDescriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

long ResidentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// How much resident memory may grow over the calls after the first tenth:
// what allocators and libcrypto's caches settle into, far below what a leak
// of even a few bytes a call would add over 100,000 calls.
constexpr long kAllowedGrowthKiB = 512;

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer freed memory waits in its quarantine, so resident
// memory grows whatever the code does; its leak checker looks for leaks
// there instead.
constexpr bool kResidentMemoryMeans = false;
#else
constexpr bool kResidentMemoryMeans = true;
#endif

class Load : public WorkDirTest {
protected:
    // Makes the calls, checking after the first tenth (when caches and
    // allocators have settled) and at the end.
    template <typename Call>
    void Repeat(int calls, Call call)
    {
        const int warmUp = calls / 10 > 0 ? calls / 10 : 1;
        for (int i = 0; i < warmUp; ++i) {
            ASSERT_TRUE(call()) << "call " << i;
        }
        const std::size_t descriptors = OpenDescriptors();
        const long resident = ResidentKiB();
        for (int i = warmUp; i < calls; ++i) {
            ASSERT_TRUE(call()) << "call " << i;
        }
        EXPECT_EQ(OpenDescriptors(), descriptors);
        if (kResidentMemoryMeans) {
            EXPECT_LE(ResidentKiB() - resident, kAllowedGrowthKiB) << "after " << calls << " calls";
        }
        EXPECT_TRUE(DirectoryEntries().empty());
    }
};

TEST_F(Load, DerToPem)
{
    const std::string der = ReadFile(TestData("rsa2048.der"));
    Repeat(Calls(2000), [&] {
        const Converted c = CallDerToPem(der);
        return c.result == QVIKE_OK && c.length > 0;
    });
}

TEST_F(Load, Pkcs12)
{
    const std::string bundle = ReadFile(TestData("modern.p12"));
    const std::string password = BundlePassword("modern");
    Repeat(Calls(200), [&] {
        const Split s = CallPkcs12(bundle, password);
        return s.result == QVIKE_OK && s.certsLength > 0 && s.fullLength > 0;
    });
}

}  // namespace
