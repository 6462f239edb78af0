// A process's first certificate call made while memory runs out, of the Ex
// export and of the original one: each allocation of that call is failed in
// turn, each in a fresh process (a child forked before any call), and the
// call then says so (the Ex export never that the runner is too old or
// missing) and leaves no file; a later call in the same process converts, so
// nothing that failed was kept. The allocation-failure shim is linked in and
// driven directly.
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

// One certificate call: its result, with the text in text.
using CertificateCall = int32_t (*)(const std::string& der, std::vector<char>& buffer, std::string& text);

int32_t ExCall(const std::string& der, std::vector<char>& buffer, std::string& text)
{
    int32_t length = 0;
    const int32_t result = QVIKE_DerToPemEx(reinterpret_cast<const uint8_t*>(der.data()),
                                            static_cast<int32_t>(der.size()), buffer.data(),
                                            static_cast<int32_t>(buffer.size()), &length);
    text.assign(buffer.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
    return result;
}

int32_t OriginalCall(const std::string& der, std::vector<char>& buffer, std::string& text)
{
    int32_t length = 0;
    const int32_t result = QVIKE_DerToPem(reinterpret_cast<const unsigned char*>(der.data()),
                                          static_cast<int32_t>(der.size()),
                                          reinterpret_cast<unsigned char*>(buffer.data()), &length);
    text.assign(buffer.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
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
Outcome FirstCallWithFailure(CertificateCall call, long n, const std::string& der, const std::string& pem)
{
    std::vector<char> buffer(QVIKE_MAX_BYTES);
    std::string text;
    text.reserve(QVIKE_MAX_BYTES);
    Outcome o;
    trn46_alloc_plan(n, 0);
    trn46_alloc_mark();
    o.first = call(der, buffer, text);
    o.failed = trn46_alloc_failed();
    trn46_alloc_stop();
    o.firstClean = (text.empty() || text == pem) && std::filesystem::is_empty(".");
    o.later = call(der, buffer, text);
    o.laterRight = o.later == QVIKE_OK && text == pem;
    return o;
}

// Runs FirstCallWithFailure in a forked child; first stays -1 when the child
// did not end normally (an exception left the export, or it was killed).
Outcome InChild(CertificateCall call, long n, const std::string& der, const std::string& pem)
{
    int channel[2];
    if (pipe(channel) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // The child never returns into the test: whatever happens, it ends
        // here.
        close(channel[0]);
        try {
            const Outcome o = FirstCallWithFailure(call, n, der, pem);
            const bool told = write(channel[1], &o, sizeof o) == static_cast<ssize_t>(sizeof o);
            _exit(told ? 0 : 1);
        } catch (...) {
            _exit(2);
        }
    }
    close(channel[1]);
    Outcome o;
    const bool read = pid > 0 && ::read(channel[0], &o, sizeof o) == static_cast<ssize_t>(sizeof o);
    close(channel[0]);
    int status = 0;
    if (pid > 0) {
        waitpid(pid, &status, 0);
    }
    return read && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? o : Outcome {};
}

class FirstCallShortOfMemory : public WorkDirTest {};

TEST_F(FirstCallShortOfMemory, EveryFailedAllocationFailsCleanlyAndIsNotKept)
{
    const std::string der = ReadFile(TestData("rsa2048.der"));
    const std::string pem = OracleDerToPem(TestData("rsa2048.der"));
    ASSERT_FALSE(pem.empty());
    const struct {
        const char* name;
        CertificateCall call;
    } calls[] = {{"QVIKE_DerToPemEx", ExCall}, {"QVIKE_DerToPem", OriginalCall}};
    for (const auto& c : calls) {
        // A first call makes a few thousand allocations; a sweep that never
        // ends stops. A process that dies at a point (an exception that left
        // the export, a crash in a set-up) fails the sweep too.
        constexpr long kMostPoints = 100000;
        long n = 1;
        for (; n < kMostPoints; ++n) {
            const Outcome o = InChild(c.call, n, der, pem);
            if (o.first == -1) {
                ADD_FAILURE() << c.name << ", allocation " << n << ": the process died";
                continue;
            }
            if (o.failed == 0) {
                // Past the first call's last allocation: it converts.
                EXPECT_EQ(o.first, QVIKE_OK) << c.name;
                break;
            }
            EXPECT_NE(o.first, QVIKE_RUNNER_TOO_OLD) << c.name << ", allocation " << n;
            EXPECT_NE(o.first, QVIKE_RUNNER_MISSING) << c.name << ", allocation " << n;
            EXPECT_TRUE(o.firstClean) << c.name << ", allocation " << n << ": a wrong text or a file left";
            EXPECT_TRUE(o.laterRight) << c.name << ", allocation " << n << ": first " << o.first << ", later "
                                      << o.later;
        }
        EXPECT_LT(n, kMostPoints) << c.name;
        // The first call allocates: the sweep reached its allocations.
        EXPECT_GT(n, 1) << c.name;
    }
}

}  // namespace
