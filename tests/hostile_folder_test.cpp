// A folder that another account may write (mode 0777, no sticky bit), with
// that account attacking the working names while this one makes calls:
// swapping its own bundle in for the input, putting pipes at the names, and
// a child process of the host that looks for inherited descriptors. Another
// account needs root (the attacker runs as "nobody"); without it the tests
// are skipped.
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
        ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
        fs::current_path(dir_);
    }
    void TearDown() override
    {
        StopAttacker();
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

}  // namespace
