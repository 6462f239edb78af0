// Reading and classifying the first diagnostics line after a failed run.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#if !defined(_WIN32)
#include <sys/mount.h>
#include <sys/stat.h>
#endif

#include "test_support.h"
#include "text_line.h"
#include "toolrun.h"

namespace {

class Classify : public WorkDirTest {};

const std::string kWrongPassword = "Mac verify error: invalid password?";

struct Case {
    const char* what;
    std::optional<std::string> content;  // nullopt: no file
    int32_t expected;
};

const Case kCases[] = {
    {"no diagnostics file", std::nullopt, 5},
    {"empty file", std::string(), 0},
    {"zero byte first", std::string("\0Mac verify", 11), 0},
    {"end-of-text byte first", "\x1a" + kWrongPassword + "\n", 0},
    {"wrong password, LF", kWrongPassword + "\n", 1},
    {"wrong password, CR LF", kWrongPassword + "\r\n", 1},
    {"wrong password, then more lines", kWrongPassword + "\nerror:11800071:PKCS12 routines\n", 1},
    {"wrong password, lone CR", kWrongPassword + "\r", 2},
    {"wrong password, CR CR LF", kWrongPassword + "\r\r\n", 2},
    {"wrong password, no line end", kWrongPassword, 2},
    {"wrong password, end-of-text before the line end", kWrongPassword + "\x1a\n", 2},
    {"wrong password on the second line", "pkcs12: error\n" + kWrongPassword + "\n", 2},
    {"a line longer than 510 characters", std::string(600, 'x') + "\n", 2},
    {"any other line", "x509: Could not read a certificate from TRN46CE0.tmp\n", 2},
};

TEST_F(Classify, FirstLineOfTheDiagnosticsFile)
{
    for (const Case& c : kCases) {
        std::filesystem::remove(kDiagnosticsFile);
        if (c.content.has_value()) {
            WriteFile(kDiagnosticsFile, *c.content);
        }
        EXPECT_EQ(ClassifyToolFailure(), c.expected) << c.what;
    }
}

#if defined(_WIN32)
// The rules by which the first line is read are those of the Windows
// runtime's own text mode: the line it reads from a stream opened "rt" is
// the one the classification reads.
TEST_F(Classify, LineIsTheOneTextModeReads)
{
    for (const Case& c : kCases) {
        if (!c.content.has_value()) {
            continue;
        }
        WriteFile(kDiagnosticsFile, *c.content);
        char runtime[512] = {};
        char ours[512] = {};
        std::FILE* text = std::fopen(kDiagnosticsFile, "rt");
        ASSERT_NE(text, nullptr);
        std::fgets(runtime, 511, text);
        std::fclose(text);
        std::FILE* binary = std::fopen(kDiagnosticsFile, "rb");
        ASSERT_NE(binary, nullptr);
        ReadTextLine(binary, ours, 511);
        std::fclose(binary);
        EXPECT_EQ(std::string(ours), std::string(runtime)) << c.what;
    }
}
#else
TEST_F(Classify, WhatIsNoPlainFileIsNotOpened)
{
    // A pipe would hold the call until somebody wrote to it; a link is not
    // followed.
    ASSERT_EQ(mkfifo(kDiagnosticsFile, 0600), 0);
    EXPECT_EQ(ClassifyToolFailure(), 5);
    std::filesystem::remove(kDiagnosticsFile);
    std::filesystem::create_directory(kDiagnosticsFile);
    EXPECT_EQ(ClassifyToolFailure(), 5);
    std::filesystem::remove(kDiagnosticsFile);
    WriteFile("elsewhere", "Mac verify error: invalid password?\n");
    std::filesystem::create_symlink("elsewhere", kDiagnosticsFile);
    EXPECT_EQ(ClassifyToolFailure(), 5);
}

TEST_F(Classify, ReadErrorCountsAsOtherText)
{
    // A file that opens but fails on its first read: the process's memory
    // at address 0, mounted over a plain file at the name.
    WriteFile(kDiagnosticsFile, "");
    if (mount("/proc/self/mem", kDiagnosticsFile, nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "mounting a file over another needs root";
    }
    const int32_t classified = ClassifyToolFailure();
    umount(kDiagnosticsFile);
    EXPECT_EQ(classified, 2);
}
#endif

}  // namespace
