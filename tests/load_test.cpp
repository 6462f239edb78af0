// Many consecutive calls of each conversion in one process: no file
// descriptor is left open, resident memory stays flat, no file is left
// behind. TRN46_LOAD_CALLS sets the number of calls (scripts/load.sh runs
// 100,000 of each); the default keeps the test run short.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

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
    std::vector<unsigned char> pem(QVIKE_MAX_BYTES);
    Repeat(Calls(2000), [&] {
        int32_t length = 0;
        return QVIKE_DerToPem(reinterpret_cast<const unsigned char*>(der.data()), static_cast<int32_t>(der.size()),
                              pem.data(), &length) == QVIKE_OK &&
               length > 0;
    });
}

TEST_F(Load, Pkcs12)
{
    const std::string bundle = ReadFile(TestData("modern.p12"));
    const std::string password = BundlePassword("modern");
    std::vector<unsigned char> certs(QVIKE_MAX_BYTES);
    std::vector<unsigned char> full(QVIKE_MAX_BYTES);
    Repeat(Calls(200), [&] {
        int32_t certsLength = 0;
        int32_t fullLength = 0;
        return QVIKE_Pkcs12(reinterpret_cast<const unsigned char*>(bundle.data()),
                            static_cast<int32_t>(bundle.size()),
                            reinterpret_cast<const unsigned char*>(password.data()),
                            static_cast<int32_t>(password.size()), certs.data(), &certsLength, full.data(),
                            &fullLength) == QVIKE_OK &&
               certsLength > 0 && fullLength > 0;
    });
}

}  // namespace
