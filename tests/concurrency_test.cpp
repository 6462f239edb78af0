// Calls that overlap: threads of one process and processes that share one
// current directory, a process killed while it holds the lock, a lock held
// by another process for longer than a call waits, and a name that another
// holder keeps open; turns in order of arrival; another account that can
// read the folder, and whatever stands at the lock's name. The lock itself
// is built in, for the processes that hold it as a call would.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "call_lock.h"
#include "call_mix.h"
#include "calls.h"
#include "test_support.h"
#include "trn46ce.h"

namespace fs = std::filesystem;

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

// The lock file that every call in a folder queues on while calls are made
// there.
const char kLockFile[] = "TRN46CE.lck";

// Whether some call holds a place on the lock file in the current directory.
bool LockFileIsHeld()
{
    const int file = open(kLockFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct flock any {};
    any.l_type = F_WRLCK;
    any.l_whence = SEEK_SET;
    const bool held = file >= 0 && fcntl(file, F_OFD_GETLK, &any) == 0 && any.l_type != F_UNLCK;
    if (file >= 0) {
        close(file);
    }
    return held;
}

// Uids that no account of this machine has, for tests that act as several
// accounts; none when this process cannot become them (not root).
std::vector<uid_t> SpareAccounts(std::size_t count)
{
    std::vector<uid_t> uids;
    for (uid_t uid = 61000; geteuid() == 0 && uid < 62000 && uids.size() < count; ++uid) {
        if (getpwuid(uid) == nullptr) {
            uids.push_back(uid);
        }
    }
    return uids;
}

// Makes this process the account, with no other groups.
bool BecomeAccount(uid_t uid)
{
    return setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0;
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
    EXPECT_EQ(RunMixInThreads(jobs_, 4, 200), 0);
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

TEST_F(Concurrency, NoCallWaitsOutALockThatIsFree)
{
    // Calls paused at a step of the lock, as a descheduled thread is there,
    // in processes of two threads each in one folder: every call gets its
    // turn while the lock is free, none waits out its deadline and comes
    // back without output. Paused before it writes its ticket, a call may
    // queue on a lock file that the last call out is removing.
    constexpr int kThreads = 2;
    constexpr int kCallsPerThread = 100;
    const LockSeamSettings seam(2000);
    SetLockStepPause(LockStep::BeforeTicket, 3000);
    const auto threadsOfCalls = [this] { return RunMixInThreads(jobs_, kThreads, kCallsPerThread); };
    for (int processes : {1, 2}) {
        std::vector<pid_t> children;
        for (int p = 1; p < processes; ++p) {
            children.push_back(Fork([&] { return threadsOfCalls() == 0 ? 0 : 1; }));
        }
        EXPECT_EQ(threadsOfCalls(), 0) << processes << " processes";
        for (pid_t child : children) {
            EXPECT_EQ(Ending(child), "exit 0") << processes << " processes";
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
        EXPECT_TRUE(LockFileIsHeld()) << "the holder has the lock";

        std::future<Converted> call;
        if (waiting) {
            call = std::async(std::launch::async, [&] { return CallDerToPem(certificate.input); });
            EXPECT_EQ(call.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
                << "the call waits for the holder";
        }
        std::vector<std::string> present = stale;
        present.insert(present.begin(), kLockFile);
        EXPECT_EQ(DirectoryEntries(), present) << "nothing touched while the holder lives";
        kill(holder, SIGKILL);
        EXPECT_EQ(Ending(holder), "signal " + std::to_string(SIGKILL));

        const Converted c = waiting ? call.get() : CallDerToPem(certificate.input);
        EXPECT_EQ(c.result, QVIKE_OK) << "waiting " << waiting;
        EXPECT_EQ(c.pem, certificate.pem) << "waiting " << waiting;
        EXPECT_TRUE(DirectoryEntries().empty()) << "waiting " << waiting << ": the password files and the lock file go too";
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

TEST_F(Concurrency, TurnsGoInOrderOfArrival)
{
    // A host of many threads and single-threaded processes in one folder,
    // all calling at once all along: in order of arrival, no call waits for
    // more than the calls ahead of it, one per other caller.
    constexpr int kThreads = 16;
    constexpr int kProcesses = 4;
    constexpr int kCallsEach = 8;
    constexpr int kCallers = kThreads + kProcesses;
    const MixJob& chain = JobOf(jobs_, "chain");

    // Each call's time, or -1 for a call that did not give its texts.
    const auto makeCalls = [&chain](const std::function<void(double)>& record) {
        for (int i = 0; i < kCallsEach; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const bool right = CallOnce(chain).empty();
            record(right ? SecondsSince(start) : -1);
        }
    };
    Pipe start;
    std::vector<std::unique_ptr<Pipe>> reports;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        reports.push_back(std::make_unique<Pipe>());
        Pipe& report = *reports.back();
        children.push_back(Fork([&] {
            start.CloseWrite();
            report.CloseRead();
            start.Receive();
            makeCalls([&](double seconds) { (void)write(report.write, &seconds, sizeof seconds); });
            return 0;
        }));
        report.CloseWrite();
    }
    std::vector<double> times;
    std::mutex timesMutex;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            start.Receive();
            makeCalls([&](double seconds) {
                const std::lock_guard<std::mutex> guard(timesMutex);
                times.push_back(seconds);
            });
        });
    }
    const auto runStart = std::chrono::steady_clock::now();
    start.CloseWrite();
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int p = 0; p < kProcesses; ++p) {
        double seconds = 0;
        while (read(reports[p]->read, &seconds, sizeof seconds) == sizeof seconds) {
            times.push_back(seconds);
        }
        EXPECT_EQ(Ending(children[p]), "exit 0") << "process " << p;
    }

    ASSERT_EQ(times.size(), static_cast<std::size_t>(kCallers * kCallsEach));
    ExpectTurnsInOrderOfArrival(times, SecondsSince(runStart), kCallers);
    EXPECT_TRUE(DirectoryEntries().empty());
}

TEST_F(Concurrency, AccountThatCanOnlyReadTheFolderCannotHoldCalls)
{
    // The folder belongs to one account and the other may read it. The
    // reader locks the folder itself and, all along, opens whatever stands
    // in it and locks it; the owner's calls go on, each with its texts.
    const std::vector<uid_t> accounts = SpareAccounts(2);
    if (accounts.size() < 2) {
        GTEST_SKIP() << "acting as two accounts needs root";
    }
    const uid_t owner = accounts[0];
    const uid_t reader = accounts[1];
    ASSERT_EQ(chmod(".", 0755), 0);
    ASSERT_EQ(mkdir("shared", 0755), 0);
    ASSERT_EQ(chown("shared", owner, owner), 0);

    Pipe ready;
    Pipe stop;
    Pipe told;
    const pid_t attacker = Fork([&] {
        ready.CloseRead();
        stop.CloseWrite();
        told.CloseRead();
        const int folder = BecomeAccount(reader) && chdir("shared") == 0 ? open(".", O_RDONLY | O_DIRECTORY) : -1;
        if (folder < 0 || flock(folder, LOCK_EX | LOCK_NB) != 0) {
            return 2;
        }
        ready.Send();
        int opened = 0;
        pollfd stopped {stop.read, POLLIN, 0};
        while (poll(&stopped, 1, 0) == 0) {
            for (const std::string& name : DirectoryEntries()) {
                const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
                if (fd >= 0) {
                    ++opened;
                    struct flock shared {};
                    shared.l_type = F_RDLCK;
                    shared.l_whence = SEEK_SET;
                    (void)fcntl(fd, F_OFD_SETLK, &shared);
                    (void)flock(fd, LOCK_SH | LOCK_NB);
                    sched_yield();
                    close(fd);
                }
            }
            sched_yield();
        }
        (void)write(told.write, &opened, sizeof opened);
        return 0;
    });
    ready.CloseWrite();
    stop.CloseRead();
    told.CloseWrite();
    ASSERT_TRUE(ready.Receive()) << "the reader locks the folder: " << Ending(attacker);

    const pid_t victim = Fork([&] {
        if (!BecomeAccount(owner) || chdir("shared") != 0) {
            return 2;
        }
        const MixOutcome outcome = RunMix(jobs_, 10, 0);
        if (outcome.wrong != 0) {
            std::fprintf(stderr, "%d wrong, first %s\n", outcome.wrong, outcome.first.c_str());
        }
        return outcome.wrong == 0 ? 0 : 1;
    });
    EXPECT_EQ(Ending(victim), "exit 0") << "the owner's calls";
    stop.CloseWrite();
    int opened = -1;
    EXPECT_EQ(read(told.read, &opened, sizeof opened), static_cast<ssize_t>(sizeof opened));
    EXPECT_EQ(Ending(attacker), "exit 0");
    EXPECT_EQ(opened, 0) << "files of the owner's calls that the reader opened";
    EXPECT_TRUE(DirectoryEntries("shared").empty());
}

class LockName : public WorkDirTest {};

TEST_F(LockName, HeldByAnythingButTheCallersOwnLockFileFailsCallsAtOnce)
{
    // Whatever stands at the lock's name but a lock file of the caller's
    // own: the call returns at once with no output and touches nothing.
    const std::string certificate = ReadFile(TestData("rsa2048.der"));
    const auto callTime = [&certificate](bool withOutput) {
        std::vector<double> times;
        for (int i = 0; i < 3; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const Converted c = CallDerToPem(certificate);
            times.push_back(SecondsSince(start));
            EXPECT_EQ(c.result, QVIKE_OK);
            EXPECT_EQ(c.length > 0, withOutput);
        }
        return Median(times);
    };
    const double normal = callTime(true);
    const bool root = geteuid() == 0;
    const struct Case {
        const char* what;
        std::function<bool()> plant;  // false: cannot be shown here
    } cases[] = {
        {"a folder", [] { return mkdir(kLockFile, 0700) == 0; }},
        {"a symbolic link to a file of the caller's",
         [] {
             WriteFile("target", "target");
             return chmod("target", 0600) == 0 && symlink("target", kLockFile) == 0;
         }},
        {"a dangling symbolic link", [] { return symlink("nowhere", kLockFile) == 0; }},
        {"a pipe", [] { return mkfifo(kLockFile, 0600) == 0; }},
        {"a file others may read", [] {
             WriteFile(kLockFile, "planted");
             return chmod(kLockFile, 0644) == 0;
         }},
        {"a second link to a file of the caller's",
         [] {
             WriteFile(kLockFile, "planted");
             return chmod(kLockFile, 0600) == 0 && link(kLockFile, "second-link") == 0;
         }},
        {"a file of another account",
         [root] {
             WriteFile(kLockFile, "planted");
             return root && chmod(kLockFile, 0600) == 0 && chown(kLockFile, 65534, 65534) == 0;
         }},
    };
    for (const Case& c : cases) {
        if (!c.plant()) {
            std::printf("%s: cannot be planted without root, left out\n", c.what);
            fs::remove_all(kLockFile);
            fs::remove("target");
            continue;
        }
        const std::vector<std::string> entries = DirectoryEntries();
        struct stat before {};
        ASSERT_EQ(lstat(kLockFile, &before), 0) << c.what;

        const double refused = callTime(false);
        EXPECT_LT(refused, normal) << c.what << ": a refused call takes less than a call that converts";
        EXPECT_EQ(DirectoryEntries(), entries) << c.what;
        struct stat after {};
        ASSERT_EQ(lstat(kLockFile, &after), 0) << c.what;
        EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
        EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
        EXPECT_EQ(after.st_uid, before.st_uid) << c.what;
        EXPECT_EQ(after.st_size, before.st_size) << c.what;
        if (S_ISREG(after.st_mode)) {
            EXPECT_EQ(ReadFile(kLockFile), "planted") << c.what;
        }
        if (fs::exists("target")) {
            EXPECT_EQ(ReadFile("target"), "target") << c.what;
        }
        for (const std::string& name : entries) {
            fs::remove_all(name);
        }
    }
}

class LockHeldElsewhere : public WorkDirTest {};

TEST_F(LockHeldElsewhere, CallsGiveUpAndTouchNothing)
{
    const LockSeamSettings seam(300);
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
