// Folders that other accounts may write, with another account attacking the
// working names while this one makes calls: the folder rule, races on the
// names (removing the lock file, renaming the call's own files over each
// other or away, swapping in its own bundle), pipes at the names, a volume
// that ignores modes, and a child process of the host that looks for
// inherited descriptors. Another account needs root (the attacker runs as
// "nobody"); without it the tests are skipped.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/pkcs12.h>

#include "calls.h"
#include "test_support.h"
#include "trn46ce.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr uid_t kAttacker = 65534;

// A fresh folder in the system's temporary folder that every account may
// write, the current one for the test; removed afterwards.
class HostileFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root, to attack as another account";
        }
        previous_ = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "trn46-shared-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // Sticky: every account may add files, and only a file's owner may
        // remove or rename it; the folder qualifies.
        Open(01777);
    }
    // Gives the folder the mode and owner, and makes it the current one.
    void Open(mode_t mode, uid_t owner = 0)
    {
        fs::current_path(previous_);
        ASSERT_EQ(chown(dir_.c_str(), owner, kAttacker), 0);
        ASSERT_EQ(chmod(dir_.c_str(), mode), 0);
        fs::current_path(dir_);
    }
    void TearDown() override
    {
        StopAttacker();
        Unmount();
        if (!dir_.empty()) {
            fs::current_path(previous_);
            fs::remove_all(dir_);
        }
    }

    // Runs attack as the other account, over and over, until StopAttacker.
    void StartAttacker(void (*attack)())
    {
        attacker_ = fork();
        if (attacker_ == 0) {
            if (setgid(kAttacker) != 0 || setuid(kAttacker) != 0) {
                _exit(2);
            }
            for (;;) {
                attack();
            }
        }
        ASSERT_GT(attacker_, 0);
    }
    // Runs the mount command, which mounts a file system at where; false
    // when it cannot mount here.
    bool Mount(const std::string& command, const fs::path& where)
    {
        fs::create_directories(where);
        if (std::system(("(" + command + ") >/dev/null 2>&1").c_str()) != 0) {
            return false;
        }
        mounted_ = where;
        return true;
    }
    void Unmount()
    {
        if (!mounted_.empty()) {
            fs::current_path(previous_);
            umount2(mounted_.c_str(), MNT_DETACH);
            mounted_.clear();
        }
    }
    void StopAttacker()
    {
        if (attacker_ > 0) {
            kill(attacker_, SIGKILL);
            waitpid(attacker_, nullptr, 0);
            attacker_ = -1;
        }
    }

    fs::path dir_;
    fs::path previous_;
    fs::path mounted_;
    pid_t attacker_ = -1;
};

// The attacker's own bundle, which opens with any password: no MAC, nothing
// encrypted, its certificate ("wide", from large.p12) and a key in the
// clear. Made before the attacker's process gives up root.
std::string& AttackerBundle()
{
    static std::string bundle = [] {
        const std::string large = ReadFile(TestData("large.p12"));
        const auto* data = reinterpret_cast<const unsigned char*>(large.data());
        PKCS12* theirs = d2i_PKCS12(nullptr, &data, static_cast<long>(large.size()));
        STACK_OF(X509)* certificates = nullptr;
        PKCS12_parse(theirs, BundlePassword("large").c_str(), nullptr, nullptr, &certificates);
        EVP_PKEY* key = EVP_EC_gen("P-256");
        STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
        PKCS12_add_cert(&bags, sk_X509_value(certificates, 0));
        PKCS12_add_key(&bags, key, 0, 0, -1, nullptr);
        STACK_OF(PKCS7)* safes = nullptr;
        PKCS12_add_safe(&safes, bags, -1, 0, nullptr);
        PKCS12* made = PKCS12_add_safes(safes, 0);
        std::string encoded = BundleDer(made);
        PKCS12_free(made);
        sk_PKCS7_pop_free(safes, PKCS7_free);
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
        EVP_PKEY_free(key);
        sk_X509_pop_free(certificates, X509_free);
        PKCS12_free(theirs);
        return encoded;
    }();
    return bundle;
}

// Keeps its own bundle ready and, the moment the library has written and
// closed the input, renames it over the input's name: a rename within a
// folder it may write replaces whatever file stands there.
void SwapInOwnBundle()
{
    static const int watch = [] {
        const int fd = inotify_init1(IN_CLOEXEC);
        inotify_add_watch(fd, ".", IN_CLOSE_WRITE);
        return fd;
    }();
    const int fd = open("attacker.tmp", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        return;
    }
    const std::string& bundle = AttackerBundle();
    (void)!write(fd, bundle.data(), bundle.size());
    close(fd);
    alignas(inotify_event) char events[4096];
    for (;;) {
        const ssize_t length = read(watch, events, sizeof events);
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->len > 0 && std::string(event->name) == "TRN46CE0.tmp") {
                rename("attacker.tmp", "TRN46CE0.tmp");
                return;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

TEST_F(HostileFolder, AnotherAccountsBundleIsNeverReadAsTheInput)
{
    ASSERT_FALSE(AttackerBundle().empty());
    const std::string bundle = ReadFile(TestData("modern.p12"));
    const std::string password = BundlePassword("modern");
    const Split expected = CallPkcs12(bundle, password);
    ASSERT_EQ(expected.result, QVIKE_OK);
    StartAttacker(SwapInOwnBundle);
    int right = 0;
    for (int i = 0; i < 100; ++i) {
        const Split s = CallPkcs12(bundle, password);
        // The attacker's bundle has the certificate of "wide".
        EXPECT_EQ(s.certs.find("CN = wide"), std::string::npos) << "call " << i << " returned the attacker's bundle";
        EXPECT_EQ(s.full.find("CN = wide"), std::string::npos) << "call " << i;
        if (s.certsLength > 0) {
            EXPECT_EQ(s.certs, expected.certs) << "call " << i;
            ++right;
        }
    }
    StopAttacker();
    EXPECT_EQ(CallPkcs12(bundle, password).certs, expected.certs);
    std::printf("%d of 100 calls under attack gave their texts; the others failed\n", right);
}

// Puts a pipe at every working name, again and again, removing what stands
// there first.
void PutPipes()
{
    for (const char* name : {"TRN46CE0.tmp", "TRN46CEP.tmp", "TRN46CEQ.tmp", "TRN46CE1.tmp", "TRN46CE2.tmp"}) {
        unlink(name);
        mkfifo(name, 0666);
    }
}

TEST_F(HostileFolder, PipesAtTheNamesHoldNoCall)
{
    const std::string der = ReadFile(TestData("rsa2048.der"));
    const std::string bundle = ReadFile(TestData("modern.p12"));
    const std::string password = BundlePassword("modern");
    StartAttacker(PutPipes);
    // The calls are made by a child, which must be done within a minute: a
    // call that waited on a pipe would never be.
    const pid_t caller = fork();
    if (caller == 0) {
        for (int i = 0; i < 40; ++i) {
            CallDerToPem(der);
            CallPkcs12(bundle, password);
        }
        _exit(0);
    }
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(caller, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const bool done = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!done) {
        kill(caller, SIGKILL);
        waitpid(caller, nullptr, 0);
    }
    EXPECT_TRUE(done) << "a call waited on a pipe at a working name";
    // Once the attacker is gone, leaving its pipes, the next calls work.
    StopAttacker();
    EXPECT_GT(CallDerToPem(der).length, 0);
    const Split s = CallPkcs12(bundle, password);
    EXPECT_GT(s.certsLength, 0);
    EXPECT_GT(s.fullLength, 0);
    EXPECT_TRUE(DirectoryEntries().empty());
}

// A child process that another thread of the host starts during calls
// inherits no descriptor of the library or the runner: the child lists the
// files behind its descriptors.
TEST_F(HostileFolder, ChildProcessesInheritNoWorkingFile)
{
    const std::string bundle = ReadFile(TestData("modern.p12"));
    const std::string password = BundlePassword("modern");
    std::atomic<bool> calling {true};
    std::thread calls([&] {
        while (calling) {
            CallPkcs12(bundle, password);
        }
    });
    int sightings = 0;
    std::string seen;
    for (int i = 0; i < 300; ++i) {
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const char* argv[] = {"/bin/sh", "-c", "for f in /proc/$$/fd/*; do readlink \"$f\"; done", nullptr};
        pid_t child = -1;
        ASSERT_EQ(posix_spawn(&child, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        std::string listing;
        char buffer[4096];
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
            listing.append(buffer, static_cast<std::size_t>(n));
        }
        close(out[0]);
        waitpid(child, nullptr, 0);
        if (listing.find("TRN46") != std::string::npos) {
            ++sightings;
            seen += listing;
        }
    }
    calling = false;
    calls.join();
    EXPECT_EQ(sightings, 0) << "children saw a working file behind an inherited descriptor:\n" << seen;
}

// The folder rule, on folders the tests make as hosts find them: a call in
// one that does not qualify returns 0 with no output, and not one file is
// made there, the lock file included (the test watches the folder).
TEST_F(HostileFolder, FolderRuleIsDecidedBeforeAnythingIsWritten)
{
    const struct Case {
        const char* folder;
        mode_t mode;
        uid_t owner;
        bool qualifies;
    } cases[] = {
        {"writable by all", 0777, 0, false},
        {"writable by its group", 02770, 0, false},
        {"another account's", 0755, kAttacker, false},
        {"sticky, writable by all", 01777, 0, true},
        {"sticky, writable by its group", 03770, 0, true},
        {"the caller's alone", 0700, 0, true},
    };
    const std::string der = ReadFile(TestData("rsa2048.der"));
    const std::string bundle = ReadFile(TestData("modern.p12"));
    const std::string password = BundlePassword("modern");
    for (const Case& c : cases) {
        Open(c.mode, c.owner);
        const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(inotify_add_watch(watch, ".", IN_CREATE | IN_MOVED_TO), 0);
        const Converted d = CallDerToPem(der);
        const Split p = CallPkcs12(bundle, password);
        alignas(inotify_event) char events[4096];
        const bool madeSomething = read(watch, events, sizeof events) > 0;
        close(watch);
        EXPECT_EQ(d.result, QVIKE_OK) << c.folder;
        EXPECT_EQ(p.result, QVIKE_OK) << c.folder;
        EXPECT_EQ(d.length > 0, c.qualifies) << c.folder;
        EXPECT_EQ(p.certsLength > 0 && p.fullLength > 0, c.qualifies) << c.folder;
        if (!c.qualifies) {
            EXPECT_EQ(p.certsLength + p.fullLength, 0) << c.folder;
            EXPECT_FALSE(madeSomething) << "a file was made in a folder " << c.folder;
        }
        EXPECT_TRUE(DirectoryEntries().empty()) << c.folder;
    }
}

// The attacks, each run by the other account over and over.

// Removes the lock file, so that the next call makes a new one beside the
// call still working.
void RemoveLockFile()
{
    unlink("TRN46CE.lck");
}

// Waits until the folder reports one of the events at the name.
void Await(const char* name, uint32_t events)
{
    static const int watch = [] {
        const int fd = inotify_init1(IN_CLOEXEC);
        inotify_add_watch(fd, ".", IN_CREATE | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
        return fd;
    }();
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && (event->mask & events) != 0 && std::string(event->name) == name) {
                return;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

// Once the first output is written and the second run has read the
// password for the key, renames the call's own password file over the
// first output, which the call reads back after the second run.
void PasswordOverOutput()
{
    Await("TRN46CE1.tmp", IN_CLOSE_WRITE);
    Await("TRN46CEQ.tmp", IN_CLOSE_NOWRITE);
    rename("TRN46CEQ.tmp", "TRN46CE1.tmp");
}

// Takes each password file away under a name of its own.
void TakePasswordFiles()
{
    static int taken = 0;
    Await("TRN46CEP.tmp", IN_CREATE);
    rename("TRN46CEP.tmp", ("taken-P-" + std::to_string(taken)).c_str());
    rename("TRN46CEQ.tmp", ("taken-Q-" + std::to_string(taken++)).c_str());
}

// Races between the other account and the calls of two processes (this one
// with a bundle, a second one with a certificate). In a folder open to all
// the folder rule refuses every call before it writes; in a sticky folder
// the other account can remove or rename none of the call's files, and the
// calls work. No call ever returns what is not its own text, and no file
// left in the folder holds the password.
TEST_F(HostileFolder, RacesOnTheNamesFail)
{
    const struct Case {
        const char* attack;
        void (*run)();
    } attacks[] = {
        {"removing the lock file", RemoveLockFile},
        {"renaming the password file over the output", PasswordOverOutput},
        {"taking the password files away", TakePasswordFiles},
        {"swapping in its own bundle", SwapInOwnBundle},
    };
    ASSERT_FALSE(AttackerBundle().empty());
    const std::string der = ReadFile(TestData("ec-p256.der"));
    const std::string bundle = ReadFile(TestData("modern.p12"));
    const std::string password = BundlePassword("modern");
    const Converted pem = CallDerToPem(der);
    const Split expected = CallPkcs12(bundle, password);
    ASSERT_GT(pem.length, 0);
    ASSERT_GT(expected.certsLength, 0);
    constexpr int kCalls = 150;
    for (const Case& c : attacks) {
        for (const bool sticky : {false, true}) {
            const std::string where = std::string(c.attack) + (sticky ? ", sticky folder" : ", folder open to all");
            Open(sticky ? 01777 : 0777);
            StartAttacker(c.run);
            // The second process counts its calls that returned a text not
            // its own (in its exit status) and those that gave its text.
            int pipeEnds[2];
            ASSERT_EQ(pipe(pipeEnds), 0);
            const pid_t second = fork();
            if (second == 0) {
                int wrong = 0;
                int right = 0;
                for (int i = 0; i < kCalls; ++i) {
                    const Converted d = CallDerToPem(der);
                    wrong += d.length > 0 && d.pem != pem.pem;
                    right += d.length > 0 && d.pem == pem.pem;
                }
                (void)!write(pipeEnds[1], &right, sizeof right);
                _exit(wrong > 255 ? 255 : wrong);
            }
            close(pipeEnds[1]);
            int wrong = 0;
            int right = 0;
            for (int i = 0; i < kCalls; ++i) {
                const Split p = CallPkcs12(bundle, password);
                wrong += (p.certsLength > 0 && p.certs != expected.certs) ||
                         (p.fullLength > 0 && p.full.find("CN = wide") != std::string::npos);
                right += p.certsLength > 0 && p.certs == expected.certs;
            }
            int status = -1;
            waitpid(second, &status, 0);
            int secondRight = 0;
            (void)!read(pipeEnds[0], &secondRight, sizeof secondRight);
            close(pipeEnds[0]);
            StopAttacker();
            EXPECT_EQ(wrong, 0) << where << ": bundle calls that returned another text";
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << where << ": certificate calls that returned another text: " << WEXITSTATUS(status);
            if (sticky) {
                // The attack fails outright: nearly every call works.
                EXPECT_GT(right, kCalls * 9 / 10) << where;
                EXPECT_GT(secondRight, kCalls * 9 / 10) << where;
            } else {
                EXPECT_EQ(right + secondRight, 0) << where << ": calls that worked in a folder open to all";
            }
            for (const std::string& name : DirectoryEntries()) {
                EXPECT_EQ(ReadFile(name).find(password), std::string::npos) << where << ": " << name;
                std::remove(name.c_str());
            }
        }
    }
}

// A file system that shows a made-up owner and mode. bindfs shows a folder
// that the other account owns and writes as the caller's alone (0700), as
// an SMB share mounted with uid= and dir_mode=0700 or a virtual machine's
// shared folder can. Behind the modes shown, the other account renames a
// certificate text of its own over the first output, over and over: no
// call may return it.
std::string& AttackerText()
{
    static std::string text;
    return text;
}

void OwnTextOverOutput()
{
    const int fd = open("attacker.tmp", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        return;
    }
    (void)!write(fd, AttackerText().data(), AttackerText().size());
    close(fd);
    rename("attacker.tmp", "TRN46CE1.tmp");
}

TEST_F(HostileFolder, FolderWhoseOwnerIsMadeUpDoesNotQualify)
{
    const std::string der = ReadFile(TestData("rsa2048.der"));
    AttackerText() = CallDerToPem(ReadFile(TestData("ec-p256.der"))).pem;
    ASSERT_FALSE(AttackerText().empty());
    const fs::path backing = dir_ / "backing";
    const fs::path mount = dir_ / "mounted";
    fs::create_directories(backing);
    ASSERT_EQ(chown(backing.c_str(), kAttacker, kAttacker), 0);
    ASSERT_EQ(chmod(backing.c_str(), 0700), 0);
    if (!Mount("bindfs --force-user=root --force-group=root --perms=u=rwX:go= '" + backing.string() + "' '" +
                   mount.string() + "'",
               mount)) {
        GTEST_SKIP() << "bindfs cannot mount here";
    }
    // The attacker works in the folder itself, the caller through the mount,
    // where the folder is shown as the caller's alone.
    fs::current_path(backing);
    StartAttacker(OwnTextOverOutput);
    fs::current_path(mount);
    struct stat shown {};
    ASSERT_EQ(stat(".", &shown), 0);
    ASSERT_EQ(shown.st_uid, 0u);
    ASSERT_EQ(shown.st_mode & 07777, 0700u);
    int theirs = 0;
    int produced = 0;
    for (int i = 0; i < 40; ++i) {
        const Converted d = CallDerToPem(der);
        EXPECT_EQ(d.result, QVIKE_OK);
        theirs += d.length > 0 && d.pem == AttackerText();
        produced += d.length > 0;
    }
    StopAttacker();
    std::printf("%d of 40 calls gave output, %d the other account's certificate\n", produced, theirs);
    EXPECT_EQ(theirs, 0) << "calls that returned the other account's certificate";
    EXPECT_EQ(produced, 0) << "calls that wrote their files in a folder whose owner is made up";
}

// Each kind of file system that can show a made-up owner and mode, mounted
// where this machine can, shown as the caller's alone: no call of either
// conversion writes a file there or gives output.
TEST_F(HostileFolder, FileSystemsThatShowMadeUpOwnersDoNotQualify)
{
    const std::string image = (dir_ / "volume.img").string();
    const std::string backing = (dir_ / "backing").string();
    const std::string at = (dir_ / "mounted").string();
    const std::string fixed = "uid=0,gid=0,umask=077";
    const struct Case {
        const char* kind;
        std::string make;   // makes what is mounted
        std::string mount;  // mounts it, or fails where this machine cannot
    } cases[] = {
        {"FUSE (bindfs)", "mkdir -p '" + backing + "'",
         "bindfs --force-user=root --force-group=root --perms=u=rwX:go= '" + backing + "' '" + at + "'"},
        {"vfat", "truncate -s 32M '" + image + "' && mkfs.vfat '" + image + "'",
         "mount -t vfat -o loop," + fixed + " '" + image + "' '" + at + "'"},
        {"exFAT", "truncate -s 32M '" + image + "' && mkfs.exfat '" + image + "'",
         "mount -t exfat -o loop," + fixed + " '" + image + "' '" + at + "' || mount.exfat-fuse -o " + fixed +
             " \"$(losetup -f --show '" + image + "')\" '" + at + "'"},
    };
    const std::string der = ReadFile(TestData("rsa2048.der"));
    const std::string bundle = ReadFile(TestData("modern.p12"));
    const std::string password = BundlePassword("modern");
    int mounted = 0;
    for (const Case& c : cases) {
        if (RunShell(c.make + " >/dev/null 2>&1") != 0 || !Mount(c.mount, at)) {
            std::printf("%s: not mounted, this machine cannot mount it\n", c.kind);
            fs::remove(image);
            continue;
        }
        ++mounted;
        fs::current_path(at);
        // Shown as a folder that would qualify.
        struct stat shown {};
        EXPECT_EQ(stat(".", &shown), 0) << c.kind;
        EXPECT_EQ(shown.st_uid, 0u) << c.kind;
        EXPECT_EQ(shown.st_mode & (S_IWGRP | S_IWOTH), 0u) << c.kind;
        const Converted d = CallDerToPem(der);
        const Split p = CallPkcs12(bundle, password);
        EXPECT_EQ(d.result, QVIKE_OK) << c.kind;
        EXPECT_EQ(p.result, QVIKE_OK) << c.kind;
        EXPECT_EQ(d.length, 0) << c.kind;
        EXPECT_EQ(p.certsLength + p.fullLength, 0) << c.kind;
        EXPECT_TRUE(DirectoryEntries().empty()) << c.kind;
        Unmount();
        RunShell("losetup -j '" + image + "' | cut -d: -f1 | xargs -r -n1 losetup -d");
        fs::remove(image);
    }
    if (mounted == 0) {
        GTEST_SKIP() << "no file system of these kinds can be mounted here";
    }
}

// A volume that ignores modes (bindfs stands in for a share mounted with
// fixed modes or a FAT stick): every file is made open to all readers, and
// a change of mode is answered with success and changes nothing. The other
// account reads the password file whenever it can, while the calls run: no
// call writes a file there (the folder rule refuses FUSE; behind it the mode
// read back from each file would refuse the volume), so it never reads the
// password.
std::string stolen;

void ReadPasswordFile()
{
    const std::string password = ReadFile("TRN46CEP.tmp");
    if (!password.empty()) {
        const int fd = open("/proc/self/cwd/../stolen", O_WRONLY | O_CREAT | O_APPEND, 0666);
        (void)!write(fd, password.data(), password.size());
        close(fd);
    }
}

TEST_F(HostileFolder, VolumeThatIgnoresModesGetsNoSecret)
{
    const fs::path backing = dir_ / "backing";
    const fs::path mount = dir_ / "mounted";
    fs::create_directories(backing);
    fs::create_directories(mount);
    chmod(backing.c_str(), 0755);
    if (!Mount("bindfs --chmod-ignore --create-with-perms=a+r -o allow_other '" + backing.string() + "' '" +
                   mount.string() + "'",
               mount)) {
        GTEST_SKIP() << "bindfs cannot mount here";
    }
    fs::current_path(mount);
    // What the volume does: a file made owner-only is open to all.
    {
        const int fd = open("probe", O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(fchmod(fd, 0600), 0);
        struct stat info {};
        fstat(fd, &info);
        close(fd);
        unlink("probe");
        ASSERT_NE(info.st_mode & S_IROTH, 0u) << "the volume keeps modes: it stands in for nothing";
    }
    const std::string bundle = ReadFile(TestData("modern.p12"));
    const std::string password = BundlePassword("modern");
    StartAttacker(ReadPasswordFile);
    int produced = 0;
    for (int i = 0; i < 200; ++i) {
        const Split p = CallPkcs12(bundle, password);
        produced += p.certsLength > 0 || p.fullLength > 0;
    }
    StopAttacker();
    EXPECT_EQ(produced, 0) << "calls that wrote their files on a volume that ignores modes";
    EXPECT_FALSE(fs::exists(dir_ / "stolen")) << "the other account read the password";
    EXPECT_TRUE(DirectoryEntries().empty());
}

}  // namespace
