// Faults injected around real calls (TRN46CE with the real runner): the
// current directory, the names and the disk turned against the library,
// damaged inputs. Each checks the result, the lengths, what was left and
// what was touched.
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "calls.h"
#include "test_support.h"
#include "trn46ce.h"

namespace fs = std::filesystem;

namespace {

const char* const kAllNames[] = {"TRN46SL.err", "TRN46CE0.tmp", "TRN46CEP.tmp",
                                 "TRN46CEQ.tmp", "TRN46CE1.tmp", "TRN46CE2.tmp"};

struct Outcome {
    int32_t result = -1;
    int32_t first = -1;   // the output length, or the certificates' length
    int32_t second = -1;  // the full text's length (PKCS#12 only)
};

class Faults : public WorkDirTest {
protected:
    static Outcome DerToPem(const std::string& der)
    {
        const Converted c = CallDerToPem(der);
        return {c.result, c.length, 0};
    }

    static Outcome Pkcs12(const std::string& bundle, const std::string& password)
    {
        const Split s = CallPkcs12(bundle, password);
        return {s.result, s.certsLength, s.fullLength};
    }

    const std::string der_ = ReadFile(TestData("rsa2048.der"));
    const std::string bundle_ = ReadFile(TestData("modern.p12"));
    const std::string password_ = BundlePassword("modern");
};

// Mounts a small tmpfs on dir for the life of the object, when this process
// may (it runs as root).
class SmallFileSystem {
public:
    SmallFileSystem(const fs::path& dir, const char* options)
        : dir_(dir), mounted_(mount("tmpfs", dir.c_str(), "tmpfs", 0, options) == 0)
    {
    }
    ~SmallFileSystem()
    {
        if (mounted_) {
            fs::current_path(dir_.parent_path());
            umount(dir_.c_str());
        }
    }
    bool mounted() const { return mounted_; }
    void MakeReadOnly() { mounted_ = mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

    // Fills the file system until only `pages` pages are free.
    void FillLeaving(unsigned long pages)
    {
        struct statvfs info {};
        statvfs(dir_.c_str(), &info);
        const unsigned long fill = info.f_bavail > pages ? info.f_bavail - pages : 0;
        WriteFile(dir_ / "filler", std::string(fill * info.f_bsize, 'f'));
    }

private:
    fs::path dir_;
    bool mounted_;
};

TEST_F(Faults, CurrentDirectoryNotWritable)
{
    const fs::path readOnly = dir_ / "read-only";
    fs::create_directory(readOnly);
    SmallFileSystem tmpfs(readOnly, "size=64k");
    if (tmpfs.mounted()) {
        tmpfs.MakeReadOnly();
    } else {
        fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    }
    fs::current_path(readOnly);
    if (access(".", W_OK) == 0) {
        GTEST_SKIP() << "cannot make a directory this process cannot write";
    }
    const Outcome der = DerToPem(der_);
    EXPECT_EQ(der.result, 0);
    EXPECT_EQ(der.first, 0);
    const Outcome p12 = Pkcs12(bundle_, password_);
    EXPECT_EQ(p12.result, 0);
    EXPECT_EQ(p12.first + p12.second, 0);
    EXPECT_TRUE(fs::is_empty("."));
}

TEST_F(Faults, DirectoryAtAName)
{
    const struct Case {
        const char* name;
        int32_t derResult;    // -1: the name is not one of this conversion's
        int32_t pkcs12Result;
    } cases[] = {
        {"TRN46SL.err", 0, 0},  // the run goes ahead without diagnostics
        // A working name that stays taken ends the call before anything is
        // written, an output's as well as an input's.
        {"TRN46CE0.tmp", 0, 0}, {"TRN46CEP.tmp", -1, 0}, {"TRN46CEQ.tmp", -1, 0},
        {"TRN46CE1.tmp", 0, 0}, {"TRN46CE2.tmp", -1, 0},
    };
    for (const Case& c : cases) {
        fs::create_directories(fs::path(c.name) / "keep");
        if (c.derResult >= 0) {
            const Outcome o = DerToPem(der_);
            EXPECT_EQ(o.result, c.derResult) << c.name;
            EXPECT_EQ(o.first > 0, c.derResult == 0 && std::string(c.name) == "TRN46SL.err") << c.name;
        }
        const Outcome o = Pkcs12(bundle_, password_);
        EXPECT_EQ(o.result, c.pkcs12Result) << c.name;
        const bool produced = c.pkcs12Result == 0 && std::string(c.name) == "TRN46SL.err";
        EXPECT_EQ(o.first > 0 && o.second > 0, produced) << c.name;
        EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{c.name}) << c.name;
        EXPECT_TRUE(fs::exists(fs::path(c.name) / "keep")) << c.name;
        fs::remove_all(c.name);
    }
}

TEST_F(Faults, WorkingFileThatCannotBeRemoved)
{
    WriteFile("TRN46CE1.tmp", "stale");
    const int fd = open("TRN46CE1.tmp", O_RDONLY);
    int flags = FS_IMMUTABLE_FL;
    const bool immutable = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (!immutable) {
        close(fd);
        GTEST_SKIP() << "cannot make a file immutable here";
    }
    const Outcome o = DerToPem(der_);
    flags = 0;
    ioctl(fd, FS_IOC_SETFLAGS, &flags);
    close(fd);
    // The stale output can be neither removed nor replaced: the call ends
    // before it writes anything, and the stale text never passes for this
    // call's.
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.first, 0);
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"TRN46CE1.tmp"});
    EXPECT_EQ(ReadFile("TRN46CE1.tmp"), "stale");
}

// Makes a new folder append-only for the life of the object, when this
// process may: files can be made and written in it, never removed.
class AppendOnlyFolder {
public:
    explicit AppendOnlyFolder(const fs::path& folder)
    {
        fs::create_directory(folder);
        fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = FS_APPEND_FL;
        set_ = ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ~AppendOnlyFolder()
    {
        int flags = 0;
        ioctl(fd_, FS_IOC_SETFLAGS, &flags);
        close(fd_);
    }
    bool set() const { return set_; }

private:
    int fd_ = -1;
    bool set_ = false;
};

TEST_F(Faults, FolderWhereFilesCannotBeRemoved)
{
    AppendOnlyFolder folder(dir_ / "append-only");
    if (!folder.set()) {
        GTEST_SKIP() << "cannot make a folder append-only here";
    }
    fs::current_path(dir_ / "append-only");
    // The first call works, and every working file is emptied, since it
    // cannot go: the secret ones, the copy of the bundle (its encrypted key)
    // and the certificates text.
    const Outcome first = Pkcs12(bundle_, password_);
    EXPECT_EQ(first.result, 0);
    EXPECT_GT(first.first, 0);
    EXPECT_GT(first.second, 0);
    // The lock file stays too, emptied by the last call out.
    EXPECT_EQ(DirectoryEntries(), (std::vector<std::string>{"TRN46CE.lck", "TRN46CE0.tmp", "TRN46CE1.tmp",
                                                            "TRN46CE2.tmp", "TRN46CEP.tmp", "TRN46CEQ.tmp",
                                                            "TRN46SL.err"}));
    for (const std::string& name : DirectoryEntries()) {
        EXPECT_EQ(fs::file_size(name), 0u) << name;
    }
    // The next cannot make the secret files new: it writes no secret.
    const Outcome second = Pkcs12(bundle_, password_);
    EXPECT_EQ(second.result, 0);
    EXPECT_EQ(second.first, 0);
    EXPECT_EQ(second.second, 0);
    // Nor does a certificate's conversion, whose names are taken too; the
    // files stay empty.
    const Outcome der = DerToPem(der_);
    EXPECT_EQ(der.result, 0);
    EXPECT_EQ(der.first, 0);
    for (const std::string& name : DirectoryEntries()) {
        EXPECT_EQ(fs::file_size(name), 0u) << name << " after the certificate's conversion";
    }
    fs::current_path(dir_);
}

TEST_F(Faults, SecretsLeftInAFolderWhereFilesCannotBeRemoved)
{
    // A killed call's secrets at the three secret names, where they cannot
    // be removed: the next call, of either conversion, empties them, and
    // writes nothing beside them. Where the names are second names of
    // another file, that file is kept.
    for (bool links : {false, true}) {
        const fs::path at = dir_ / (links ? "links" : "secrets");
        fs::create_directory(at);
        WriteFile(at / "elsewhere", "precious");
        for (const char* secret : {"TRN46CEP.tmp", "TRN46CEQ.tmp", "TRN46CE2.tmp"}) {
            if (links) {
                fs::create_hard_link(at / "elsewhere", at / secret);
            } else {
                WriteFile(at / secret, "stale secret");
            }
        }
        AppendOnlyFolder folder(at);
        if (!folder.set()) {
            GTEST_SKIP() << "cannot make a folder append-only here";
        }
        fs::current_path(at);
        const Outcome o = DerToPem(der_);
        EXPECT_EQ(o.result, 0) << at;
        EXPECT_EQ(o.first, 0) << at;
        for (const char* secret : {"TRN46CEP.tmp", "TRN46CEQ.tmp", "TRN46CE2.tmp"}) {
            EXPECT_EQ(ReadFile(secret), links ? "precious" : "") << secret << " in " << at;
        }
        EXPECT_EQ(ReadFile("elsewhere"), "precious") << at;
        fs::current_path(dir_);
    }
}

TEST_F(Faults, SecretNameThatCannotBeClearedStopsTheCall)
{
    // What a killed call left at one of the secret names, in a folder where
    // it cannot be removed: it is emptied, and the call writes no secret.
    const char* const secrets[] = {"TRN46CEP.tmp", "TRN46CEQ.tmp", "TRN46CE2.tmp"};
    for (const char* name : secrets) {
        const fs::path at = dir_ / (std::string("left-") + name);
        fs::create_directory(at);
        WriteFile(at / name, "stale secret");
        AppendOnlyFolder folder(at);
        if (!folder.set()) {
            GTEST_SKIP() << "cannot make a folder append-only here";
        }
        fs::current_path(at);
        const Outcome o = Pkcs12(bundle_, password_);
        EXPECT_EQ(o.result, 0) << name;
        EXPECT_EQ(o.first, 0) << name;
        EXPECT_EQ(o.second, 0) << name;
        for (const char* secret : secrets) {
            if (fs::exists(secret)) {
                EXPECT_EQ(ReadFile(secret), "") << secret << " with " << name << " left";
            }
        }
        fs::current_path(dir_);
    }
}

TEST_F(Faults, LinkAtANameNeverReachesItsTarget)
{
    // A link left at a name is removed itself, before the call writes
    // anything, never followed: its target is neither written, emptied,
    // re-moded nor removed, and the call works as if nothing had been there.
    const char* const names[] = {"TRN46SL.err", "TRN46CE0.tmp", "TRN46CEP.tmp",
                                 "TRN46CEQ.tmp", "TRN46CE1.tmp", "TRN46CE2.tmp"};
    const fs::path target = dir_.parent_path() / (dir_.filename().string() + ".target");
    const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    for (const char* name : names) {
        for (bool pkcs12 : {false, true}) {
            const std::string what = std::string(name) + (pkcs12 ? ", pkcs12" : ", der2pem");
            WriteFile(target, "precious");
            fs::permissions(target, mode);
            fs::create_symlink(target, name);
            const Outcome o = pkcs12 ? Pkcs12(bundle_, password_) : DerToPem(der_);
            EXPECT_EQ(o.result, 0) << what;
            EXPECT_GT(o.first, 0) << what;
            EXPECT_EQ(o.second > 0, pkcs12) << what;
            EXPECT_EQ(ReadFile(target), "precious") << what;
            EXPECT_EQ(fs::status(target).permissions(), mode) << what;
            EXPECT_TRUE(DirectoryEntries().empty()) << what;
        }
    }
    fs::remove(target);
}

TEST_F(Faults, DiskFull)
{
    const fs::path small = dir_ / "small";
    fs::create_directory(small);
    SmallFileSystem tmpfs(small, "size=256k");
    if (!tmpfs.mounted()) {
        GTEST_SKIP() << "mounting a small file system needs root";
    }
    fs::current_path(small);
    const struct Case {
        const char* what;
        unsigned long freePages;
        int32_t result;
    } cases[] = {
        {"no room for the lock file", 0, 0},
        {"no room for the input", 1, 0},
        {"room for the input, none for the output", 2, 5},
    };
    for (const Case& c : cases) {
        tmpfs.FillLeaving(c.freePages);
        const Outcome o = DerToPem(der_);
        EXPECT_EQ(o.result, c.result) << c.what;
        EXPECT_EQ(o.first, 0) << c.what;
        EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"filler"}) << c.what;
        fs::remove("filler");
    }
    // A bundle with its password: the lock file and three inputs, then two
    // outputs. Where one password file finds no room, no run is made.
    for (unsigned long freePages : {2ul, 3ul}) {
        tmpfs.FillLeaving(freePages);
        const Outcome p = Pkcs12(bundle_, password_);
        EXPECT_EQ(p.result, 0) << "no room for password file " << freePages - 1;
        EXPECT_EQ(p.first + p.second, 0);
        EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"filler"});
        fs::remove("filler");
    }
    // Without a password the bundle is the one input: where it finds no
    // room, no run is made (a run would fail: this bundle needs its
    // password).
    tmpfs.FillLeaving(1);
    const Outcome q = Pkcs12(bundle_, "");
    EXPECT_EQ(q.result, 0) << "no room for the bundle";
    EXPECT_EQ(q.first + q.second, 0);
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"filler"});
    fs::remove("filler");
    tmpfs.FillLeaving(4);
    const Outcome o = Pkcs12(bundle_, password_);
    EXPECT_EQ(o.result, 5) << "no room for the outputs";
    EXPECT_EQ(o.first + o.second, 0);
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"filler"});
}

TEST_F(Faults, StaleFilesAtEveryName)
{
    for (const char* name : kAllNames) {
        WriteFile(name, std::string("stale ") + name);
    }
    // Every call clears every name, its own and the other conversion's: a
    // call that was killed may have left a password at any of them.
    Outcome o = DerToPem(der_);
    EXPECT_EQ(o.result, 0);
    EXPECT_GT(o.first, 0);
    EXPECT_TRUE(DirectoryEntries().empty());
    for (const char* name : kAllNames) {
        WriteFile(name, std::string("stale ") + name);
    }
    o = Pkcs12(bundle_, password_);
    EXPECT_EQ(o.result, 0);
    EXPECT_GT(o.first, 0);
    EXPECT_GT(o.second, 0);
    EXPECT_TRUE(DirectoryEntries().empty());
}

// Every prefix of a valid certificate and of a valid bundle, and single-bit
// flips of them: a result code every time, never a crash, nothing left.
TEST_F(Faults, DamagedInputs)
{
    auto check = [&](const Outcome& o, const std::string& what) {
        EXPECT_TRUE(o.result == 0 || o.result == 5) << what;
        EXPECT_TRUE(o.first >= 0 && o.first <= 8190 && o.second >= 0 && o.second <= 8190) << what;
        EXPECT_TRUE(o.result == 0 || (o.first == 0 && o.second == 0)) << what;
        EXPECT_TRUE(fs::is_empty(".")) << what;
    };
    for (std::size_t length = 1; length < der_.size(); ++length) {
        check(DerToPem(der_.substr(0, length)), "certificate prefix " + std::to_string(length));
    }
    for (std::size_t bit = 0; bit < der_.size() * 8; ++bit) {
        std::string flipped = der_;
        flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
        check(DerToPem(flipped), "certificate bit " + std::to_string(bit));
    }
    for (std::size_t length = 1; length < bundle_.size(); ++length) {
        check(Pkcs12(bundle_.substr(0, length), password_), "bundle prefix " + std::to_string(length));
    }
    // One bit of every byte, a different one from byte to byte.
    for (std::size_t at = 0; at < bundle_.size(); ++at) {
        std::string flipped = bundle_;
        flipped[at] = static_cast<char>(flipped[at] ^ (1 << (at % 8)));
        check(Pkcs12(flipped, password_), "bundle byte " + std::to_string(at));
    }
}

}  // namespace
