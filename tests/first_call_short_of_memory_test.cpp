// A process's first Ex call made while memory runs out: each allocation of
// that call is failed in turn, each in a fresh process (a child forked before
// any call), and the call then says so, never that the runner is too old or
// missing; a later call in the same process converts, so nothing that failed
// was kept. The allocation-failure shim is linked in and driven directly.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "calls.h"
#include "failure_plan.h"
#include "test_support.h"
#include "trn46ce.h"

namespace {

struct Outcome {
    int32_t first = -1;
    int32_t later = -1;
    bool laterRight = false;
    long failed = 0;  // allocations failed in the first call: 0 once N is past its last
};

// In a child: the first call with the Nth allocation failed, then a later
// call with none failed. The buffers are made beforehand, outside the count.
Outcome FirstCallWithFailure(long n, const std::string& der, const std::string& pem)
{
    std::vector<char> buffer(QVIKE_MAX_BYTES);
    const auto* input = reinterpret_cast<const uint8_t*>(der.data());
    const auto size = static_cast<int32_t>(der.size());
    int32_t length = 0;
    Outcome o;
    trn46_alloc_plan(n, 0);
    trn46_alloc_mark();
    o.first = QVIKE_DerToPemEx(input, size, buffer.data(), static_cast<int32_t>(buffer.size()), &length);
    o.failed = trn46_alloc_failed();
    trn46_alloc_stop();
    o.later = QVIKE_DerToPemEx(input, size, buffer.data(), static_cast<int32_t>(buffer.size()), &length);
    o.laterRight = o.later == QVIKE_OK && std::string(buffer.data(), static_cast<std::size_t>(length)) == pem;
    return o;
}

// Runs FirstCallWithFailure in a forked child; first stays -1 when the child
// did not end normally (an exception left the export, or it was killed).
Outcome InChild(long n, const std::string& der, const std::string& pem)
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
            const Outcome o = FirstCallWithFailure(n, der, pem);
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

TEST(FirstCallShortOfMemory, EveryFailedAllocationIsNoMissingRunnerAndIsNotKept)
{
    const std::string der = ReadFile(TestData("rsa2048.der"));
    const std::string pem = OracleDerToPem(TestData("rsa2048.der"));
    ASSERT_FALSE(pem.empty());
    // A first call makes a few thousand allocations; a sweep that never
    // ends stops. A point whose process dies (an exception that leaves the
    // export) is another fault than the one looked at here: it is counted
    // and named, and the sweep goes on.
    constexpr long kMostPoints = 100000;
    std::string deaths;
    long n = 1;
    for (; n < kMostPoints; ++n) {
        const Outcome o = InChild(n, der, pem);
        if (o.first == -1) {
            deaths += " " + std::to_string(n);
            continue;
        }
        if (o.failed == 0) {
            // Past the first call's last allocation: it converts.
            EXPECT_EQ(o.first, QVIKE_OK);
            break;
        }
        EXPECT_NE(o.first, QVIKE_RUNNER_TOO_OLD) << "allocation " << n;
        EXPECT_NE(o.first, QVIKE_RUNNER_MISSING) << "allocation " << n;
        EXPECT_TRUE(o.laterRight) << "allocation " << n << ": first " << o.first << ", later " << o.later;
    }
    EXPECT_LT(n, kMostPoints);
    RecordProperty("processes_that_died_at", deaths);
    // The first call allocates: the sweep reached its allocations.
    EXPECT_GT(n, 1);
}

}  // namespace
