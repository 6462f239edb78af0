// Writing, reading and removing working files.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include <sys/stat.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "test_support.h"
#include "workfiles.h"

namespace fs = std::filesystem;

namespace {

class WorkFiles : public WorkDirTest {};

#if !defined(_WIN32)
unsigned ModeOf(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

// Lowers the file-size limit for the life of the object, so that writes past
// it fail as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, SIG_DFL);
    }

private:
    rlimit saved_{};
};
#endif

TEST_F(WorkFiles, RefusedRequestsTouchNothing)
{
    char bytes[8] = "abc";
    const struct Case {
        const char* what;
        const char* name;
        char* data;  // the data to write, or the buffer to read into
        int32_t length;
        int32_t expected;
    } cases[] = {
        {"no name", nullptr, bytes, 3, -2},
        {"no data or buffer", "f", nullptr, 3, -3},
        {"zero length or limit", "f", bytes, 0, -3},
        {"negative length or limit", "f", bytes, -1, -3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WriteWorkFile(c.name, c.data, c.length), c.expected) << c.what;
        EXPECT_EQ(ReadWorkFile(c.name, c.data, c.length), c.expected) << c.what;
    }
    EXPECT_TRUE(DirectoryEntries().empty());
}

TEST_F(WorkFiles, WriteCreatesOwnerOnlyFileWithExactBytes)
{
    const std::string data("\x30\x82\x00\x00 der\0bytes", 14);
    ASSERT_EQ(WriteWorkFile("TRN46CE0.tmp", data.data(), 14), 14);
    EXPECT_EQ(ReadFile("TRN46CE0.tmp"), data);
#if !defined(_WIN32)
    EXPECT_EQ(ModeOf("TRN46CE0.tmp"), 0600u);
#endif
}

TEST_F(WorkFiles, WriteEmptiesAndNarrowsAnExistingFile)
{
    WriteFile("TRN46CEP.tmp", std::string(500, 'x'));
    fs::permissions("TRN46CEP.tmp", fs::perms::all);
    ASSERT_EQ(WriteWorkFile("TRN46CEP.tmp", "secret", 6), 6);
    EXPECT_EQ(ReadFile("TRN46CEP.tmp"), "secret");
#if !defined(_WIN32)
    EXPECT_EQ(ModeOf("TRN46CEP.tmp"), 0600u);
#endif
}

#if !defined(_WIN32)
// A volume that answers a change of mode with success and keeps every file
// open to all readers (bindfs stands in for one): the mode is read back, and
// no byte is written. The folder rule refuses such volumes before any call
// gets here; this holds behind it.
TEST_F(WorkFiles, VolumeThatIgnoresModesGetsNoBytes)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to mount";
    }
    fs::create_directories("backing");
    fs::create_directories("mounted");
    if (RunShell("bindfs --chmod-ignore --create-with-perms=a+r backing mounted >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "bindfs cannot mount here";
    }
    fs::current_path("mounted");
    const int32_t written = WriteWorkFile("TRN46CE0.tmp", "secret", 6);
    const int32_t secret = [] {
        void* hold = nullptr;
        const int32_t result = WriteSecretWorkFile("TRN46CEP.tmp", "secret", 6, hold);
        ReleaseSecretWorkFile(hold);
        return result;
    }();
    fs::current_path("..");
    const bool unmounted = umount2("mounted", MNT_DETACH) == 0;
    EXPECT_EQ(written, kFileFailed);
    EXPECT_EQ(secret, kFileFailed);
    for (const char* name : {"backing/TRN46CE0.tmp", "backing/TRN46CEP.tmp"}) {
        EXPECT_TRUE(!fs::exists(name) || fs::file_size(name) == 0) << name;
    }
    ASSERT_TRUE(unmounted);
}

TEST_F(WorkFiles, LinkAtTheNameIsRefusedAndItsTargetKept)
{
    WriteFile("target", "precious");
    fs::create_symlink("target", "TRN46CEP.tmp");
    fs::create_hard_link("target", "TRN46CEQ.tmp");
    fs::create_symlink("missing-target", "TRN46CE0.tmp");

    EXPECT_EQ(WriteWorkFile("TRN46CEP.tmp", "secret", 6), -2);
    EXPECT_EQ(WriteWorkFile("TRN46CEQ.tmp", "secret", 6), -2);
    EXPECT_EQ(WriteWorkFile("TRN46CE0.tmp", "secret", 6), -2);
    EXPECT_EQ(ReadFile("target"), "precious");
    EXPECT_FALSE(fs::exists("missing-target"));
}

TEST_F(WorkFiles, AnotherUsersFileAtTheNameIsRefused)
{
    WriteFile("TRN46CEQ.tmp", "theirs");
    fs::permissions("TRN46CEQ.tmp", fs::perms::owner_read | fs::perms::owner_write);
    if (chown("TRN46CEQ.tmp", 65534, 65534) != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    EXPECT_EQ(WriteWorkFile("TRN46CEQ.tmp", "secret", 6), -2);
    EXPECT_EQ(ReadFile("TRN46CEQ.tmp"), "theirs");
}

#endif

TEST_F(WorkFiles, WriteThatCannotCreateLeavesNothing)
{
    // A directory at the name cannot be opened for writing, even by root.
    fs::create_directory("TRN46CE0.tmp");
    EXPECT_EQ(WriteWorkFile("TRN46CE0.tmp", "abc", 3), -2);
    EXPECT_TRUE(fs::is_directory("TRN46CE0.tmp"));
    EXPECT_TRUE(fs::is_empty("TRN46CE0.tmp"));
    EXPECT_EQ(WriteWorkFile("no-such-dir/TRN46CE0.tmp", "abc", 3), -2);
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"TRN46CE0.tmp"});
}

#if !defined(_WIN32)
TEST_F(WorkFiles, WriteCutShortLeavesNothing)
{
    // 100 bytes fit into the stream's buffer and fail only on close; 8190
    // bytes fail in the write itself.
    const std::string data(8190, 'd');
    FileSizeLimit limit(50);
    for (int32_t length : {100, 8190}) {
        EXPECT_EQ(WriteWorkFile("TRN46CE0.tmp", data.data(), length), -2) << length;
        EXPECT_FALSE(fs::exists("TRN46CE0.tmp")) << length;
    }
}

#endif

#if !defined(_WIN32)
TEST_F(WorkFiles, PipeWithAReaderIsNeverWritten)
{
    // With somebody reading, a pipe at the name can be opened for writing:
    // it is still no plain file.
    ASSERT_EQ(mkfifo("TRN46CE0.tmp", 0600), 0);
    const int reader = open("TRN46CE0.tmp", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(WriteWorkFile("TRN46CE0.tmp", "secret", 6), -2);
    void* hold = nullptr;
    EXPECT_EQ(WriteSecretWorkFile("TRN46CE0.tmp", "secret", 6, hold), -2);
    EXPECT_EQ(hold, nullptr);
    char buffer[8];
    EXPECT_LE(read(reader, buffer, sizeof buffer), 0) << "nothing reached the reader";
    close(reader);
    EXPECT_TRUE(fs::is_fifo("TRN46CE0.tmp"));
}

TEST_F(WorkFiles, PipeWithoutAReaderDoesNotHoldTheWrite)
{
    ASSERT_EQ(mkfifo("TRN46CE0.tmp", 0600), 0);
    EXPECT_EQ(WriteWorkFile("TRN46CE0.tmp", "abc", 3), -2);
    EXPECT_TRUE(fs::is_fifo("TRN46CE0.tmp"));
}

TEST_F(WorkFiles, ReadErrorPartWayIsAFailure)
{
    // A file that opens but fails on its first read: the process's memory
    // at address 0, mounted over a plain file at the name.
    WriteFile("TRN46CE1.tmp", "");
    if (mount("/proc/self/mem", "TRN46CE1.tmp", nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "mounting a file over another needs root";
    }
    char buffer[16];
    const int32_t status = ReadWorkFile("TRN46CE1.tmp", buffer, 16);
    umount("TRN46CE1.tmp");
    EXPECT_EQ(status, -2);
}
#endif

TEST_F(WorkFiles, ReadStatuses)
{
    char buffer[16];
    EXPECT_EQ(ReadWorkFile("TRN46CE1.tmp", buffer, 16), -2) << "missing file";
    WriteFile("TRN46CE1.tmp", "");
    EXPECT_EQ(ReadWorkFile("TRN46CE1.tmp", buffer, 16), 0) << "empty file";
    fs::create_directory("TRN46CE2.tmp");
    EXPECT_EQ(ReadWorkFile("TRN46CE2.tmp", buffer, 16), -2) << "read error";
}

TEST_F(WorkFiles, ReadYieldsAtMostTheLimitAndNoTerminator)
{
    std::string content(9000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>('a' + i % 26);
    }
    WriteFile("TRN46CE1.tmp", content);
    std::string buffer(8200, '#');
    ASSERT_EQ(ReadWorkFile("TRN46CE1.tmp", buffer.data(), 8190), 8190);
    EXPECT_EQ(buffer.substr(0, 8190), content.substr(0, 8190));
    EXPECT_EQ(buffer.substr(8190), std::string(10, '#'));
}

TEST_F(WorkFiles, RemoveLeavesNothingWhereNothingWas)
{
    // Removing a name that is free (a file is emptied where it cannot go)
    // makes nothing there.
    WriteFile("TRN46CE1.tmp", "x");
    RemoveWorkFile("TRN46CE1.tmp");
    EXPECT_TRUE(WorkNameIsFree("TRN46CE1.tmp"));
    RemoveWorkFile("TRN46CE1.tmp");
    RemoveWorkFile("TRN46CE2.tmp");
    EXPECT_TRUE(WorkNameIsFree("TRN46CE1.tmp"));
    EXPECT_TRUE(WorkNameIsFree("TRN46CE2.tmp"));
    EXPECT_TRUE(DirectoryEntries().empty());
}

TEST_F(WorkFiles, RemoveTakesOnlyAPlainFile)
{
    // An empty directory at a working name is not the library's to remove.
    fs::create_directory("TRN46CE1.tmp");
    RemoveWorkFile("TRN46CE1.tmp");
    EXPECT_TRUE(fs::is_directory("TRN46CE1.tmp"));
    EXPECT_FALSE(WorkNameIsFree("TRN46CE1.tmp"));
    EXPECT_TRUE(WorkNameIsFree("TRN46CE2.tmp"));
}

TEST_F(WorkFiles, SecretGoesOnlyIntoAFileMadeNew)
{
    // Whatever stands at the name, even a plain file of this user's that
    // another process may hold open, is refused and left as it is.
    WriteFile("TRN46CEP.tmp", "held");
    void* hold = nullptr;
    EXPECT_EQ(WriteSecretWorkFile("TRN46CEP.tmp", "secret", 6, hold), -2);
    EXPECT_EQ(ReadFile("TRN46CEP.tmp"), "held");
    EXPECT_EQ(WriteSecretWorkFile("TRN46CEQ.tmp", "secret", 6, hold), 6);
#if !defined(_WIN32)
    // Under Windows the hold lets in only opens that share its removal.
    EXPECT_EQ(ReadFile("TRN46CEQ.tmp"), "secret");
    EXPECT_EQ(ModeOf("TRN46CEQ.tmp"), 0600u);
#endif
    ReleaseSecretWorkFile(hold);
    EXPECT_EQ(hold, nullptr);
}

#if !defined(_WIN32)
TEST_F(WorkFiles, WhatIsNoPlainFileIsNeverReadAndIsRemovedItself)
{
    char buffer[16];
    WriteFile("elsewhere", "not an output");
    fs::create_symlink("elsewhere", "TRN46CE1.tmp");
    EXPECT_EQ(ReadWorkFile("TRN46CE1.tmp", buffer, 16), -2) << "a link is not followed";
    RemoveWorkFile("TRN46CE1.tmp");
    EXPECT_FALSE(fs::exists(fs::symlink_status("TRN46CE1.tmp")));
    EXPECT_EQ(ReadFile("elsewhere"), "not an output");
    // A pipe would hold the call until somebody wrote to it; left at the
    // name, it would make every later call fail.
    ASSERT_EQ(mkfifo("TRN46CE2.tmp", 0600), 0);
    EXPECT_EQ(ReadWorkFile("TRN46CE2.tmp", buffer, 16), -2);
    RemoveWorkFile("TRN46CE2.tmp");
    EXPECT_FALSE(fs::exists(fs::symlink_status("TRN46CE2.tmp")));
    // A directory stays.
    fs::create_directory("TRN46CE0.tmp");
    RemoveWorkFile("TRN46CE0.tmp");
    EXPECT_TRUE(fs::is_directory("TRN46CE0.tmp"));
}
#endif

#if defined(_WIN32)
TEST_F(WorkFiles, HardLinkAtTheNameIsRefusedAndItsTargetKept)
{
    WriteFile("target", "precious");
    fs::create_hard_link("target", "TRN46CEP.tmp");
    EXPECT_EQ(WriteWorkFile("TRN46CEP.tmp", "secret", 6), -2);
    EXPECT_EQ(ReadFile("target"), "precious");
}

// Under Windows a file that is still open cannot be removed: every file must
// be closed before the clean-up removes it.
TEST_F(WorkFiles, RemoveFailsOnAFileStillOpen)
{
    std::FILE* open = std::fopen("TRN46SL.err", "wb");
    ASSERT_NE(open, nullptr);
    RemoveWorkFile("TRN46SL.err");
    EXPECT_TRUE(fs::exists("TRN46SL.err"));
    std::fclose(open);
    RemoveWorkFile("TRN46SL.err");
    EXPECT_FALSE(fs::exists("TRN46SL.err"));
}
#endif

}  // namespace
