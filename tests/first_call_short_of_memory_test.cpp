// A process's first call made while memory runs out: each allocation of that
// call is failed in turn, each in a fresh process (a child forked before any
// call), and the call then says so (an Ex export never that the runner is
// too old or missing) and leaves no file; a later call in the same process
// converts, so nothing that failed was kept. The allocation-failure shim is
// linked in and driven directly.
//
// The certificate calls, Ex and original, run on whatever libcrypto the
// process loads. The first bundle call sets up the runner's own context and
// its providers; libcrypto 3.0.22 as OpenSSL releases it crashes at two of
// those allocations (in the legacy provider's child context), which the
// project's patches of its libcrypto builds mend: that sweep runs only where
// the process loads such a build (ctest runs it with the patched libcrypto
// of scripts/build-libcrypto-linux.sh plain on LD_LIBRARY_PATH).
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "calls.h"
#include "failure_plan.h"
#include "test_support.h"
#include "trn46ce.h"

namespace {

// One call: its result, with the text (or texts, one after the other) in
// text.
using Call = int32_t (*)(const std::string& input, std::vector<char>& buffer, std::string& text);

int32_t DerToPemExCall(const std::string& der, std::vector<char>& buffer, std::string& text)
{
    int32_t length = 0;
    const int32_t result = QVIKE_DerToPemEx(reinterpret_cast<const uint8_t*>(der.data()),
                                            static_cast<int32_t>(der.size()), buffer.data(),
                                            static_cast<int32_t>(buffer.size()), &length);
    text.assign(buffer.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
    return result;
}

int32_t DerToPemCall(const std::string& der, std::vector<char>& buffer, std::string& text)
{
    int32_t length = 0;
    const int32_t result = QVIKE_DerToPem(reinterpret_cast<const unsigned char*>(der.data()),
                                          static_cast<int32_t>(der.size()),
                                          reinterpret_cast<unsigned char*>(buffer.data()), &length);
    text.assign(buffer.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
    return result;
}

// The bundle's certificates and its full text, in one buffer's two halves;
// the bundle has no password.
int32_t Pkcs12ExCall(const std::string& bundle, std::vector<char>& buffer, std::string& text)
{
    const int32_t half = static_cast<int32_t>(buffer.size() / 2);
    int32_t certificatesLength = 0;
    int32_t fullLength = 0;
    const int32_t result = QVIKE_Pkcs12Ex(reinterpret_cast<const uint8_t*>(bundle.data()),
                                          static_cast<int32_t>(bundle.size()), nullptr, 0, buffer.data(), half,
                                          &certificatesLength, buffer.data() + half, half, &fullLength);
    text.assign(buffer.data(), certificatesLength > 0 ? static_cast<std::size_t>(certificatesLength) : 0);
    text.append(buffer.data() + half, fullLength > 0 ? static_cast<std::size_t>(fullLength) : 0);
    return result;
}

// The same through the original export, its working files and the runner's
// commands.
int32_t Pkcs12Call(const std::string& bundle, std::vector<char>& buffer, std::string& text)
{
    const std::size_t half = buffer.size() / 2;
    int32_t certificatesLength = 0;
    int32_t fullLength = 0;
    const int32_t result = QVIKE_Pkcs12(reinterpret_cast<const unsigned char*>(bundle.data()),
                                        static_cast<int32_t>(bundle.size()), nullptr, 0,
                                        reinterpret_cast<unsigned char*>(buffer.data()), &certificatesLength,
                                        reinterpret_cast<unsigned char*>(buffer.data() + half), &fullLength);
    text.assign(buffer.data(), certificatesLength > 0 ? static_cast<std::size_t>(certificatesLength) : 0);
    text.append(buffer.data() + half, fullLength > 0 ? static_cast<std::size_t>(fullLength) : 0);
    return result;
}

struct Outcome {
    int32_t first = -1;
    bool firstClean = false;  // the text, or no text; no file left either way
    int32_t later = -1;
    bool laterRight = false;
    long failed = 0;  // allocations failed in the first call: 0 once N is past its last
};

// In a child: the first call with the Nth allocation failed, then a later
// call with none failed. The buffers are made beforehand, outside the count.
Outcome FirstCallWithFailure(Call call, long n, const std::string& input, const std::string& expected)
{
    std::vector<char> buffer(2 * QVIKE_MAX_BYTES);
    std::string text;
    text.reserve(2 * QVIKE_MAX_BYTES);
    Outcome o;
    trn46_alloc_plan(n, 0);
    trn46_alloc_mark();
    o.first = call(input, buffer, text);
    o.failed = trn46_alloc_failed();
    trn46_alloc_stop();
    o.firstClean = (text.empty() || text == expected) && std::filesystem::is_empty(".");
    o.later = call(input, buffer, text);
    o.laterRight = o.later == QVIKE_OK && text == expected;
    return o;
}

// FirstCallWithFailure in a forked child.
class Child {
public:
    Child(Call call, long n, const std::string& input, const std::string& expected)
        : folder_("child-" + std::to_string(n))
    {
        if (pipe(channel_) != 0) {
            ADD_FAILURE() << "no pipe";
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            // The child never returns into the test: whatever happens, it
            // ends here.
            close(channel_[0]);
            // A folder of its own, for the original exports' files.
            if (mkdir(folder_.c_str(), 0700) != 0 || chdir(folder_.c_str()) != 0) {
                _exit(3);
            }
            try {
                const Outcome o = FirstCallWithFailure(call, n, input, expected);
                const bool told = write(channel_[1], &o, sizeof o) == static_cast<ssize_t>(sizeof o);
                _exit(told ? 0 : 1);
            } catch (...) {
                _exit(2);
            }
        }
        close(channel_[1]);
    }

    // Its outcome; first stays -1 when the child did not end normally (an
    // exception left the export, or it was killed).
    Outcome Wait()
    {
        Outcome o;
        const bool read = pid_ > 0 && ::read(channel_[0], &o, sizeof o) == static_cast<ssize_t>(sizeof o);
        close(channel_[0]);
        int status = 0;
        if (pid_ > 0) {
            waitpid(pid_, &status, 0);
        }
        std::filesystem::remove_all(folder_);
        return read && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? o : Outcome {};
    }

private:
    std::string folder_;
    int channel_[2] = {-1, -1};
    pid_t pid_ = -1;
};

// Fails each allocation of the first call in turn, from the first until one
// past the call's last, a few children at a time. A process that dies at a
// point (an exception that left the export, a crash in a set-up) fails the
// sweep too.
void SweepFirstCall(const char* name, Call call, const std::string& input, const std::string& expected)
{
    // A first call makes thousands of allocations; a sweep that never ends
    // stops.
    constexpr long kMostPoints = 200000;
    constexpr long kAtOnce = 8;
    long end = 0;  // the first point past the call's last allocation
    for (long batch = 1; end == 0 && batch < kMostPoints; batch += kAtOnce) {
        std::vector<Child> children;
        children.reserve(kAtOnce);
        for (long n = batch; n < batch + kAtOnce; ++n) {
            children.emplace_back(call, n, input, expected);
        }
        for (long n = batch; n < batch + kAtOnce; ++n) {
            const Outcome o = children[static_cast<std::size_t>(n - batch)].Wait();
            if (end != 0) {
                continue;
            }
            if (o.first == -1) {
                ADD_FAILURE() << name << ", allocation " << n << ": the process died";
                continue;
            }
            if (o.failed == 0) {
                // Past the first call's last allocation: it converts.
                EXPECT_EQ(o.first, QVIKE_OK) << name;
                end = n;
                continue;
            }
            EXPECT_NE(o.first, QVIKE_RUNNER_TOO_OLD) << name << ", allocation " << n;
            EXPECT_NE(o.first, QVIKE_RUNNER_MISSING) << name << ", allocation " << n;
            EXPECT_TRUE(o.firstClean) << name << ", allocation " << n << ": a wrong text or a file left";
            EXPECT_TRUE(o.laterRight) << name << ", allocation " << n << ": first " << o.first << ", later "
                                      << o.later;
        }
    }
    ASSERT_NE(end, 0) << name << ": no end within " << kMostPoints << " points";
    // The first call allocates: the sweep reached its allocations.
    EXPECT_GT(end, 1) << name;
    std::printf("%s: each of its %ld allocations failed in turn\n", name, end - 1);
}

// The file of the libcrypto that the process has loaded.
std::filesystem::path LoadedLibcrypto()
{
    void* handle = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD);
    link_map* map = nullptr;
    if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
        return {};
    }
    const std::filesystem::path file = map->l_name;
    dlclose(handle);
    return file;
}

class FirstCallShortOfMemory : public WorkDirTest {};

TEST_F(FirstCallShortOfMemory, EveryFailedAllocationOfACertificateCallFailsCleanlyAndIsNotKept)
{
    const std::string der = ReadFile(TestData("rsa2048.der"));
    const std::string pem = OracleDerToPem(TestData("rsa2048.der"));
    ASSERT_FALSE(pem.empty());
    SweepFirstCall("QVIKE_DerToPemEx", DerToPemExCall, der, pem);
    SweepFirstCall("QVIKE_DerToPem", DerToPemCall, der, pem);
}

// Run by ctest with the patched libcrypto loaded (see the top of the file).
TEST_F(FirstCallShortOfMemory, EveryFailedAllocationOfABundleCallFailsCleanlyAndIsNotKept)
{
    const std::filesystem::path patched = TRN46_PATCHED_LIBCRYPTO_DIR;
    ASSERT_EQ(LoadedLibcrypto().parent_path(), patched)
        << "this sweep needs the patched libcrypto: scripts/build-libcrypto-linux.sh plain, then LD_LIBRARY_PATH="
        << patched.string();
    const std::filesystem::path bundle = TestData("empty-password.p12");
    const std::string texts = OraclePkcs12(bundle, "", true) + OraclePkcs12(bundle, "", false);
    SweepFirstCall("QVIKE_Pkcs12Ex", Pkcs12ExCall, ReadFile(bundle), texts);
    SweepFirstCall("QVIKE_Pkcs12", Pkcs12Call, ReadFile(bundle), texts);
}

}  // namespace
