// Calls that overlap: threads of one process and processes that share one
// current directory, a process killed while it holds the lock, a lock held
// by another process for longer than a call waits, and a name that another
// holder keeps open. The lock itself is built in, for the processes that
// hold it as a call would.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "call_lock.h"
#include "call_mix.h"
#include "calls.h"
#include "test_support.h"
#include "trn46ce.h"

namespace {

const char* const kAllNames[] = {"TRN46SL.err", "TRN46CE0.tmp", "TRN46CEP.tmp",
                                 "TRN46CEQ.tmp", "TRN46CE1.tmp", "TRN46CE2.tmp"};

// A pipe whose ends are closed with it.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe()
    {
        int ends[2];
        if (pipe(ends) == 0) {
            read = ends[0];
            write = ends[1];
        }
    }
    ~Pipe()
    {
        CloseRead();
        CloseWrite();
    }
    void CloseRead()
    {
        if (read >= 0) {
            close(read);
        }
        read = -1;
    }
    void CloseWrite()
    {
        if (write >= 0) {
            close(write);
        }
        write = -1;
    }
    // Waits for one byte, or for every writer to have gone.
    bool Receive()
    {
        char byte = 0;
        return ::read(read, &byte, 1) == 1;
    }
    void Send() { (void)::write(write, "x", 1); }
};

// A child process running body, whose result is its exit status.
pid_t Fork(const std::function<int()>& body)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(body());
    }
    return pid;
}

// How the child ended: "exit N" or "signal N".
std::string Ending(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return "not waited for";
    }
    return WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                             : "signal " + std::to_string(WTERMSIG(status));
}

// Whether another open file description could lock the current directory
// now, as every call does.
bool DirectoryLockIsFree()
{
    const int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool free = directory >= 0 && flock(directory, LOCK_EX | LOCK_NB) == 0;
    if (directory >= 0) {
        close(directory);
    }
    return free;
}

class Concurrency : public WorkDirTest {
protected:
    void SetUp() override
    {
        WorkDirTest::SetUp();
        TakeTextsFromOneCall(jobs_);
        ASSERT_TRUE(DirectoryEntries().empty());
    }

    std::vector<MixJob> jobs_ = MixJobs();
};

TEST_F(Concurrency, ThreadsOfOneProcessEachGetTheirOwnTexts)
{
    constexpr int kThreads = 4;
    constexpr int kCallsPerThread = 200;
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

TEST_F(Concurrency, ProcessesInOneDirectoryEachGetTheirOwnTexts)
{
    constexpr int kCallsPerProcess = 150;
    for (int processes : {2, 4}) {
        // All start their calls together, when the pipe's writer closes it.
        Pipe start;
        std::vector<pid_t> children;
        for (int p = 0; p < processes; ++p) {
            children.push_back(Fork([&, p] {
                start.CloseWrite();
                start.Receive();
                const MixOutcome outcome = RunMix(jobs_, kCallsPerProcess, p);
                if (outcome.wrong != 0) {
                    std::fprintf(stderr, "process %d: %d wrong, first %s\n", p, outcome.wrong, outcome.first.c_str());
                }
                return outcome.wrong == 0 ? 0 : 1;
            }));
        }
        start.CloseWrite();
        for (int p = 0; p < processes; ++p) {
            EXPECT_EQ(Ending(children[p]), "exit 0") << "process " << p << " of " << processes;
        }
        EXPECT_TRUE(DirectoryEntries().empty()) << processes << " processes";
    }
}

TEST_F(Concurrency, LockOfAKilledProcessIsTakenOver)
{
    const MixJob& certificate = JobOf(jobs_, "rsa2048.der");
    const std::string password = BundlePassword("chain");
    const std::vector<std::string> stale = {"TRN46CE0.tmp", "TRN46CEP.tmp", "TRN46CEQ.tmp"};
    // A call that waits for the lock when the holder dies, and one made after.
    for (bool waiting : {true, false}) {
        // The holder takes the lock as a call does, writes what a
        // QVIKE_Pkcs12 call killed after writing the password leaves, and
        // waits to be killed.
        Pipe ready;
        const pid_t holder = Fork([&] {
            ready.CloseRead();
            const CallLock lock;
            if (!lock.held()) {
                return 1;
            }
            for (const std::string& name : stale) {
                const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                (void)write(fd, password.data(), password.size());
                close(fd);
            }
            ready.Send();
            pause();
            return 0;
        });
        ready.CloseWrite();
        ASSERT_TRUE(ready.Receive()) << Ending(holder);
        EXPECT_FALSE(DirectoryLockIsFree()) << "the holder has the lock";

        std::future<Converted> call;
        if (waiting) {
            call = std::async(std::launch::async, [&] { return CallDerToPem(certificate.input); });
            EXPECT_EQ(call.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
                << "the call waits for the holder";
        }
        EXPECT_EQ(DirectoryEntries(), stale) << "nothing touched while the holder lives";
        kill(holder, SIGKILL);
        EXPECT_EQ(Ending(holder), "signal " + std::to_string(SIGKILL));

        const Converted c = waiting ? call.get() : CallDerToPem(certificate.input);
        EXPECT_EQ(c.result, QVIKE_OK) << "waiting " << waiting;
        EXPECT_EQ(c.pem, certificate.pem) << "waiting " << waiting;
        EXPECT_TRUE(DirectoryEntries().empty()) << "waiting " << waiting << ": the password files go too";
    }
}

TEST_F(Concurrency, HolderOfAnOpenNameReadsNoSecret)
{
    // The library takes the name away first and creates the file anew: the
    // holder's descriptor stays on the old file, which has no name.
    const MixJob& chain = JobOf(jobs_, "chain");
    for (const char* name : {"TRN46CEP.tmp", "TRN46CE2.tmp"}) {
        const int held = open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(held, 0) << name;
        ASSERT_EQ(write(held, "held", 4), 4);

        const Split s = CallPkcs12(chain.input, chain.password);
        EXPECT_EQ(s.result, QVIKE_OK) << name;
        EXPECT_EQ(s.certs, chain.pem) << name;
        EXPECT_EQ(DecryptKeys(s.full, chain.password), chain.full) << name;

        struct stat info {};
        ASSERT_EQ(fstat(held, &info), 0);
        EXPECT_EQ(info.st_nlink, 0u) << name << " was taken from the holder's file";
        char read[QVIKE_MAX_BYTES] = {};
        const ssize_t count = pread(held, read, sizeof read, 0);
        close(held);
        EXPECT_EQ(std::string(read, count > 0 ? count : 0), "held") << name;
        EXPECT_TRUE(DirectoryEntries().empty()) << name;
    }
}

// Run on its own (it waits out the full time), beside the other tests.
class LockHeldElsewhere : public WorkDirTest {};

TEST_F(LockHeldElsewhere, CallsGiveUpAndTouchNothing)
{
    for (const char* name : kAllNames) {
        WriteFile(name, std::string("left at ") + name);
    }
    Pipe ready;
    Pipe release;
    const pid_t holder = Fork([&] {
        ready.CloseRead();
        release.CloseWrite();
        const CallLock lock;
        if (!lock.held()) {
            return 1;
        }
        ready.Send();
        release.Receive();
        return 0;
    });
    ready.CloseWrite();
    release.CloseRead();
    ASSERT_TRUE(ready.Receive()) << Ending(holder);

    // One call waits for the directory's lock, the other for the first call.
    const std::string bundle = ReadFile(TestData("chain.p12"));
    const std::string password = BundlePassword("chain");
    Split split;
    std::thread second([&] { split = CallPkcs12(bundle, password); });
    const Converted converted = CallDerToPem(ReadFile(TestData("rsa2048.der")));
    second.join();
    release.CloseWrite();
    EXPECT_EQ(Ending(holder), "exit 0");

    EXPECT_EQ(converted.result, QVIKE_OK);
    EXPECT_EQ(converted.length, 0);
    EXPECT_EQ(split.result, QVIKE_OK);
    EXPECT_EQ(split.certsLength, 0);
    EXPECT_EQ(split.fullLength, 0);
    EXPECT_EQ(DirectoryEntries().size(), std::size(kAllNames));
    for (const char* name : kAllNames) {
        EXPECT_EQ(ReadFile(name), std::string("left at ") + name);
    }
}

}  // namespace
