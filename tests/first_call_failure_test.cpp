// A process's first certificate call with libcrypto short of memory: each
// allocation libcrypto makes in that call fails in turn, one point in each
// process (a child forked before the process ever used libcrypto). Whatever
// fails, the call does not crash, gives the whole text or an error with
// every length 0 and no file left, and a failure it met while setting up
// its contexts is not kept: the next call in the same process, with memory
// back, converts.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <sys/wait.h>
#include <unistd.h>

#include "calls.h"
#include "test_support.h"
#include "trn46ce.h"

namespace {

// The allocation that fails (counted from 1 once armed).
long failAt = 0;
long made = 0;
bool armed = false;

bool Fails()
{
    return armed && ++made == failAt;
}

void* Allocate(std::size_t size, const char*, int)
{
    return Fails() ? nullptr : std::malloc(size);
}

void* Reallocate(void* block, std::size_t size, const char*, int)
{
    return Fails() ? nullptr : std::realloc(block, size);
}

void Release(void* block, const char*, int)
{
    std::free(block);
}

// What one point came to, told by the child's exit status.
enum Verdict {
    kRight = 0,       // the text, or an error with length 0; then the next call converts
    kNotReached = 1,  // the call made fewer allocations: the sweep is over
    kWrongText = 2,   // result 0 with another text
    kLengthLeft = 3,  // an error with a length that is not 0
    kKeptFailure = 4, // the next call, with memory back, failed too
    kFileLeft = 5,    // a file stayed in the folder
    kFailed = 8,      // added to kRight: the failed call returned an error
};

// One call: its result and its text.
struct Call {
    int32_t result;
    int32_t length;
    std::string text;
};

// In a child: the first call with allocation `point` failing, then one more.
int FirstCallFailingAt(long point, const std::function<Call()>& convert, const std::string& expected)
{
    // libcrypto's own once-only starts (its first locks, its default
    // context, its error queues) keep a failure for the life of the
    // process, which nothing outside libcrypto can undo: they are made
    // before the count.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    OSSL_LIB_CTX_get0_global_default();
    ERR_clear_error();
    failAt = point;
    armed = true;
    const Call first = convert();
    armed = false;
    if (made < point) {
        return kNotReached;
    }
    if (first.result != QVIKE_OK && first.length != 0) {
        return kLengthLeft;
    }
    if (first.result == QVIKE_OK && first.text != expected) {
        return kWrongText;
    }
    if (!DirectoryEntries().empty()) {
        return kFileLeft;
    }
    const Call again = convert();
    if (again.result != QVIKE_OK || again.text != expected) {
        return kKeptFailure;
    }
    return first.result == QVIKE_OK ? kRight : kFailed;
}

// Fails each allocation point of the first call in turn, each in its own
// child, and checks every one; returns how many made the call fail.
long SweepFirstCall(const std::function<Call()>& convert, const std::string& expected)
{
    std::vector<std::string> faults;
    long failed = 0;
    long point = 1;
    for (;; ++point) {
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            _exit(FirstCallFailingAt(point, convert, expected));
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child) {
            ADD_FAILURE() << "no child for point " << point;
            break;
        }
        const int verdict = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        if (verdict == kNotReached) {
            break;
        }
        failed += verdict == kFailed ? 1 : 0;
        if (verdict != kRight && verdict != kFailed) {
            faults.push_back("point " + std::to_string(point) + ": verdict " + std::to_string(verdict));
        }
    }
    std::printf("%ld allocation points, %ld of them failed the call cleanly\n", point - 1, failed);
    for (const std::string& fault : faults) {
        ADD_FAILURE() << fault;
    }
    return failed;
}

class FirstCallFailure : public WorkDirTest {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(CRYPTO_set_mem_functions(Allocate, Reallocate, Release), 1)
            << "libcrypto allocated before the test could count";
    }

    const std::string der_ = ReadFile(TestData("rsa2048.der"));
    const std::string expected_ = OracleDerToPem(TestData("rsa2048.der"));
};

TEST_F(FirstCallFailure, OfDerToPemEx)
{
    const long failed = SweepFirstCall(
        [this] {
            std::vector<char> buffer(1 << 16);
            Call call {-1, -1, {}};
            call.result = QVIKE_DerToPemEx(reinterpret_cast<const uint8_t*>(der_.data()),
                                           static_cast<int32_t>(der_.size()), buffer.data(),
                                           static_cast<int32_t>(buffer.size()), &call.length);
            call.text.assign(buffer.data(), call.length > 0 ? static_cast<std::size_t>(call.length) : 0);
            return call;
        },
        expected_);
    EXPECT_GT(failed, 0) << "the sweep should reach the context set-up";
}

TEST_F(FirstCallFailure, OfDerToPem)
{
    const long failed = SweepFirstCall(
        [this] {
            const Converted converted = CallDerToPem(der_);
            return Call {converted.result, converted.length, converted.pem};
        },
        expected_);
    EXPECT_GT(failed, 0) << "the sweep should reach the context set-up";
}

}  // namespace
