// Every allocation of a call failed in turn, each in a process of its own
// (forked from a test that has made no call): the call gives the clean text,
// or fails with every length 0 (the Ex exports with the out-of-resources
// result); it never crashes, hangs or leaves a file in its folder. "Warm"
// points are those of a call made after one clean call in the process; "cold"
// ones those of a process's first call, with its set-up of libcrypto.
//
// Natively the shim (malloc_shim.c) fails malloc, calloc and realloc, and so
// operator new; under AddressSanitizer the hooks of sanitizer_hooks.cpp fail
// libcrypto's allocations and operator new, and each point is also checked
// for leaks. TRN46_ALLOC_EVERY_POINT=1 runs every point of the bundle calls
// too, where the suite runs a spread sample; TRN46_ALLOC_POINT=N the Nth
// alone (with TRN46_ALLOC_BACKTRACE=1: where it is).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

#include "sanitizer_hooks.h"
#endif

#include "failure_plan.h"
#include "test_support.h"
#include "trn46ce.h"

namespace fs = std::filesystem;

namespace {

// What one call gave: its result and each text with its length. The
// buffers are made before the allocations are counted, so that only the
// library's own allocations are counted and failed.
struct Given {
    int32_t result = -1;
    int texts = 1;
    int32_t lengths[2] = {-1, -1};
    std::vector<char> buffers[2] = {std::vector<char>(1 << 16), std::vector<char>(1 << 16)};

    std::string Text(int i) const
    {
        return std::string(buffers[i].data(), static_cast<std::size_t>(std::max(lengths[i], 0)));
    }
};

// One call under test, and the results that may stand for a failure it met:
// the Ex exports' out-of-resources result; the original exports' 5 or 0.
struct Call {
    const char* name;
    void (*make)(Given&);
    std::vector<int32_t> failureResults;
    // Whether the last text holds keys encrypted under the bundle's
    // password: compared with them decrypted (their salt and IV are new in
    // each call).
    bool encryptedKeys;
};

// How a point ended, as the child's exit status tells it.
constexpr int kCleanText = 0;
constexpr int kCleanFailure = 2;
constexpr int kWrongResult = 3;    // a result no failure may give
constexpr int kWrongText = 4;      // result 0 with a text not the clean one
constexpr int kLengthsLeft = 5;    // a failure with a length not 0
constexpr int kFileLeft = 6;       // a file in the call's folder afterwards
constexpr int kLeak = 7;           // memory lost (AddressSanitizer builds)
constexpr int kException = 8;      // an exception left the export: a C host dies of it
constexpr int kNoFolder = 9;       // the child could not set up its folder
constexpr unsigned kSecondsPerPoint = 60;

const char* Describe(int status)
{
    if (WIFSIGNALED(status)) {
        return WTERMSIG(status) == SIGALRM ? "hang" : "crash";
    }
    switch (WEXITSTATUS(status)) {
    case kCleanText:
        return "clean text";
    case kCleanFailure:
        return "clean failure";
    case kWrongResult:
        return "wrong result";
    case kWrongText:
        return "wrong text";
    case kLengthsLeft:
        return "length left";
    case kFileLeft:
        return "file left";
    case kLeak:
        return "leak";
    case kException:
        return "exception";
    case kNoFolder:
        return "no folder";
    default:
        return "abnormal exit";
    }
}


struct Fixtures {
    std::string der = ReadFile(TestData("rsa2048.der"));
    // One whose text the full way writes (outer lengths not in DER's form).
    std::string derFullWay = ReadFile(TestData("long-length.der"));
    std::string bundle = ReadFile(TestData("attributes.p12"));
    std::string password = BundlePassword("attributes");
};

const Fixtures& Data()
{
    static const Fixtures data;
    return data;
}

// Judges what a call gave against the clean call's texts.
int Judge(const Call& call, const Given& given, const std::vector<std::string>& clean, std::string& why)
{
    const bool failure = std::find(call.failureResults.begin(), call.failureResults.end(), given.result) !=
                         call.failureResults.end();
    const bool anyText = std::any_of(given.lengths, given.lengths + given.texts, [](int32_t l) { return l != 0; });
    if (given.result == QVIKE_OK && anyText) {
        for (std::size_t i = 0; i < clean.size(); ++i) {
            const bool decrypt = call.encryptedKeys && i + 1 == clean.size();
            const std::string text = given.Text(static_cast<int>(i));
            if ((decrypt ? DecryptKeys(text, Data().password) : text) !=
                (decrypt ? DecryptKeys(clean[i], Data().password) : clean[i])) {
                why = "text " + std::to_string(i + 1) + " of " + std::to_string(given.lengths[i]) + " bytes";
                return kWrongText;
            }
        }
        return kCleanText;
    }
    if (!failure) {
        why = "result " + std::to_string(given.result);
        return kWrongResult;
    }
    if (anyText) {
        why = "result " + std::to_string(given.result) + " with lengths";
        for (int i = 0; i < given.texts; ++i) {
            why += " " + std::to_string(given.lengths[i]);
        }
        return kLengthsLeft;
    }
    return kCleanFailure;
}

// The child's part: in a folder of its own, a clean call first when warm,
// then the call with the Nth allocation failed (and every later one with
// fromOnward); the verdict is the exit status.
[[noreturn]] void RunPoint(const Call& call, const std::vector<std::string>& clean, const fs::path& folder,
                           bool warm, long n, bool fromOnward)
{
    alarm(kSecondsPerPoint);
    std::error_code error;
    fs::create_directory(folder, error);
    fs::current_path(folder, error);
    if (error) {
        _exit(kNoFolder);
    }
    std::string why;
    int verdict = kException;
    try {
        if (warm) {
            Given first;
            call.make(first);
        }
        Given given;
        trn46_alloc_plan(n, fromOnward);
        trn46_alloc_mark();
        call.make(given);
        trn46_alloc_stop();
        verdict = Judge(call, given, clean, why);
    } catch (...) {
        trn46_alloc_stop();
        why = "the call threw";
    }
    if (verdict <= kCleanFailure && !DirectoryEntries().empty()) {
        why = "left " + DirectoryEntries().front();
        verdict = kFileLeft;
    }
#if defined(__SANITIZE_ADDRESS__)
    // Leaks are looked for at the warm points, where the library's and the
    // runner's own code meets the failure. A cold point fails as often
    // inside libcrypto's set-up of its contexts and providers, whose error
    // paths in 3.0 leak what they had made (seen here with the frames all
    // in libcrypto): those are not the project's to mend.
    if (warm && verdict <= kCleanFailure && __lsan_do_recoverable_leak_check() != 0) {
        why = "memory not freed";
        verdict = kLeak;
    }
#endif
    if (verdict > kCleanFailure) {
        std::fprintf(stderr, "%s, %s point %ld%s: %s (%s)\n", call.name, warm ? "warm" : "cold", n,
                     fromOnward ? " on" : "", Describe(verdict << 8), why.c_str());
    }
    std::fflush(stderr);
    _exit(verdict);
}

// How many allocations the call makes, warm or cold, told by a child
// through a pipe.
long CountAllocations(const Call& call, bool warm)
{
    int channel[2];
    if (pipe(channel) != 0) {
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        long counted = -1;
        try {
            if (warm) {
                Given first;
                call.make(first);
            }
            Given given;
            trn46_alloc_plan(0, false);
            trn46_alloc_mark();
            call.make(given);
            trn46_alloc_stop();
            counted = trn46_alloc_counted();
        } catch (...) {
        }
        _exit(write(channel[1], &counted, sizeof counted) == sizeof counted ? 0 : 1);
    }
    close(channel[1]);
    long counted = -1;
    if (read(channel[0], &counted, sizeof counted) != sizeof counted) {
        counted = -1;
    }
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return counted;
}

// budget points out of count, spread evenly, the first and last among
// them; every point when budget covers them.
std::vector<long> Spread(long count, long budget)
{
    std::vector<long> points;
    for (long i = 0; i < std::min(count, budget); ++i) {
        points.push_back(count <= budget ? i + 1 : 1 + i * (count - 1) / (budget - 1));
    }
    return points;
}

// The points to fail one at a time: a spread of budget, every point when
// asked (TRN46_ALLOC_EVERY_POINT), or the one asked for (TRN46_ALLOC_POINT).
std::vector<long> Points(long count, long budget)
{
    if (const char* only = std::getenv("TRN46_ALLOC_POINT"); only != nullptr) {
        return {std::atol(only)};
    }
    return Spread(count, std::getenv("TRN46_ALLOC_EVERY_POINT") != nullptr ? count : budget);
}

// Runs the points, a few children at a time, and tallies how they ended.
// A child that was killed cannot say so itself: its point is named here.
std::map<std::string, long> RunPoints(const Call& call, const std::vector<std::string>& clean,
                                      const fs::path& dir, bool warm, const std::vector<long>& points,
                                      bool fromOnward)
{
    constexpr std::size_t kAtOnce = 4;
    std::map<std::string, long> tally;
    std::map<pid_t, long> running;
    auto reap = [&] {
        int status = 0;
        const pid_t child = wait(&status);
        if (child <= 0) {
            return;
        }
        ++tally[Describe(status)];
        if (WIFSIGNALED(status)) {
            std::fprintf(stderr, "%s, %s point %ld%s: %s (signal %d)\n", call.name, warm ? "warm" : "cold",
                         running[child], fromOnward ? " on" : "", Describe(status), WTERMSIG(status));
        }
        running.erase(child);
    };
    for (long n : points) {
        if (running.size() == kAtOnce) {
            reap();
        }
        const fs::path folder = dir / ("point-" + std::to_string(n));
        const pid_t child = fork();
        if (child == 0) {
            RunPoint(call, clean, folder, warm, n, fromOnward);
        }
        if (child > 0) {
            running[child] = n;
        }
    }
    while (!running.empty()) {
        reap();
    }
    return tally;
}

std::string Tally(const std::map<std::string, long>& tally)
{
    std::string text;
    for (const auto& [how, count] : tally) {
        text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + how;
    }
    return text;
}

const uint8_t* Bytes(const std::string& data)
{
    return reinterpret_cast<const uint8_t*>(data.data());
}

int32_t Size(const std::string& data)
{
    return static_cast<int32_t>(data.size());
}

// The calls as hosts make them: the Ex ones asked for the sizes first, then
// given buffers of those sizes.
void DerToPemEx(const std::string& der, Given& g)
{
    g.result = QVIKE_DerToPemEx(Bytes(der), Size(der), nullptr, 0, &g.lengths[0]);
    if (g.result == QVIKE_BUFFER_TOO_SMALL) {
        g.result = QVIKE_DerToPemEx(Bytes(der), Size(der), g.buffers[0].data(), g.lengths[0], &g.lengths[0]);
    }
}

void DerToPem(const std::string& der, Given& g)
{
    g.result = QVIKE_DerToPem(Bytes(der), Size(der), reinterpret_cast<unsigned char*>(g.buffers[0].data()),
                              &g.lengths[0]);
}

void Pkcs12Ex(const std::string& bundle, const std::string& password, Given& g)
{
    g.texts = 2;
    g.result = QVIKE_Pkcs12Ex(Bytes(bundle), Size(bundle), password.data(), Size(password), nullptr, 0,
                              &g.lengths[0], nullptr, 0, &g.lengths[1]);
    if (g.result == QVIKE_BUFFER_TOO_SMALL) {
        g.result = QVIKE_Pkcs12Ex(Bytes(bundle), Size(bundle), password.data(), Size(password), g.buffers[0].data(),
                                  g.lengths[0], &g.lengths[0], g.buffers[1].data(), g.lengths[1], &g.lengths[1]);
    }
}

void Pkcs12(const std::string& bundle, const std::string& password, Given& g)
{
    g.texts = 2;
    g.result = QVIKE_Pkcs12(Bytes(bundle), Size(bundle), Bytes(password), Size(password),
                            reinterpret_cast<unsigned char*>(g.buffers[0].data()), &g.lengths[0],
                            reinterpret_cast<unsigned char*>(g.buffers[1].data()), &g.lengths[1]);
}

const std::vector<int32_t> kExFailure = {QVIKE_OUT_OF_RESOURCES};
const std::vector<int32_t> kOriginalFailure = {QVIKE_TOOL_FAILED, QVIKE_OK};

// The most points run of a call after a first one (warm) and of a first
// call (cold). Natively every point of the certificate calls, whose counts
// stay well below it; under AddressSanitizer, where each point costs some
// ten times as much, every warm point and a spread sample of the cold ones.
// Of the bundle calls, with their tens of thousands of allocations, a spread
// sample.
struct Budget {
    long warm;
    long cold;
};
#if defined(__SANITIZE_ADDRESS__)
constexpr Budget kCertificateBudget = {100000, 400};
constexpr Budget kBundleBudget = {200, 20};
#else
constexpr Budget kCertificateBudget = {100000, 100000};
constexpr Budget kBundleBudget = {1500, 150};
#endif

struct Case {
    Call call;
    Budget budget;
};

std::vector<Case> Cases()
{
    return {
        {{"DerToPemEx", [](Given& g) { DerToPemEx(Data().der, g); }, kExFailure, false}, kCertificateBudget},
        {{"DerToPemEx, the full way", [](Given& g) { DerToPemEx(Data().derFullWay, g); }, kExFailure, false},
         kCertificateBudget},
        {{"DerToPem", [](Given& g) { DerToPem(Data().der, g); }, kOriginalFailure, false}, kCertificateBudget},
        {{"Pkcs12Ex", [](Given& g) { Pkcs12Ex(Data().bundle, Data().password, g); }, kExFailure, true},
         kBundleBudget},
        {{"Pkcs12", [](Given& g) { Pkcs12(Data().bundle, Data().password, g); }, kOriginalFailure, true},
         kBundleBudget},
    };
}

class AllocationFailure : public WorkDirTest, public ::testing::WithParamInterface<std::size_t> {
protected:
    // Runs the call's points, warm or cold, and expects each to end in the
    // clean text or a clean failure.
    void CheckEveryPoint(bool warm)
{
    const Case c = Cases()[GetParam()];
    const Call& call = c.call;
    // The inputs are read here, before any child counts allocations.
    ASSERT_FALSE(Data().der.empty() || Data().derFullWay.empty() || Data().bundle.empty());
    // The clean texts, from a child: this process makes no call, so that
    // every child's first call is a process's first.
    const fs::path cleanFolder = dir_ / "clean";
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        std::error_code error;
        fs::create_directory(cleanFolder, error);
        fs::current_path(cleanFolder, error);
        Given given;
        call.make(given);
        std::string message = std::to_string(given.result) + '\n';
        for (int i = 0; i < given.texts; ++i) {
            const std::string text = given.Text(i);
            message += std::to_string(text.size()) + '\n' + text;
        }
        _exit(write(channel[1], message.data(), message.size()) == static_cast<ssize_t>(message.size()) ? 0 : 1);
    }
    close(channel[1]);
    std::string message;
    char block[4096];
    for (ssize_t got; (got = read(channel[0], block, sizeof block)) > 0;) {
        message.append(block, static_cast<std::size_t>(got));
    }
    close(channel[0]);
    waitpid(child, nullptr, 0);
    std::vector<std::string> clean;
    std::size_t at = message.find('\n') + 1;
    ASSERT_EQ(message.substr(0, at), "0\n") << call.name << ": the clean call fails";
    while (at < message.size()) {
        const std::size_t end = message.find('\n', at);
        const std::size_t size = std::stoul(message.substr(at, end - at));
        clean.push_back(message.substr(end + 1, size));
        at = end + 1 + size;
    }
    for (const std::string& text : clean) {
        ASSERT_FALSE(text.empty()) << call.name << ": a clean text is empty";
    }

    {
        const long count = CountAllocations(call, warm);
        ASSERT_GT(count, 0) << call.name;
        const long budget = warm ? c.budget.warm : c.budget.cold;
        const fs::path dir = dir_ / (warm ? "warm" : "cold");
        fs::create_directory(dir);
        const auto once = RunPoints(call, clean, dir, warm, Points(count, budget), false);
        // Allocation failing for good from a point on: a few points.
        fs::create_directory(dir / "on");
        const auto onward = RunPoints(call, clean, dir / "on", warm, Spread(count, 5), true);
        for (const auto* tally : {&once, &onward}) {
            long bad = 0;
            for (const auto& [how, n] : *tally) {
                bad += how == "clean text" || how == "clean failure" ? 0 : n;
            }
            EXPECT_EQ(bad, 0) << call.name << ", " << (warm ? "warm" : "cold") << ", of " << count
                              << " allocations, failed " << (tally == &once ? "one at a time" : "from a point on")
                              << ": " << Tally(*tally);
        }
        std::printf("%s, %s: %ld allocations; one at a time: %s; from a point on: %s\n", call.name,
                    warm ? "warm" : "cold", count, Tally(once).c_str(), Tally(onward).c_str());
    }
}
};

// Points of a call made after a clean one: the library's and the runner's
// own work.
TEST_P(AllocationFailure, AfterAFirstCallEveryPointGivesTheCleanTextOrFailsCleanly)
{
    CheckEveryPoint(true);
}

// Points of a process's first call, its set-up of libcrypto among them.
TEST_P(AllocationFailure, InAFirstCallEveryPointGivesTheCleanTextOrFailsCleanly)
{
    CheckEveryPoint(false);
}

INSTANTIATE_TEST_SUITE_P(Calls, AllocationFailure, ::testing::Range<std::size_t>(0, Cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                             std::string name = Cases()[param.param].call.name;
                             name.erase(std::remove_if(name.begin(), name.end(),
                                                       [](char ch) { return !std::isalnum(ch); }),
                                        name.end());
                             return name;
                         });

}  // namespace

int main(int argc, char** argv)
{
#if defined(__SANITIZE_ADDRESS__)
    // Before libcrypto allocates anything.
    if (!InstallAllocationFailureHooks()) {
        std::fprintf(stderr, "libcrypto had allocated before its hooks could be set\n");
        return 1;
    }
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
