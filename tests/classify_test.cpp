// Reading and classifying the first diagnostics line after a failed run.
#include <filesystem>
#include <optional>
#include <string>

#include "test_support.h"
#include "toolrun.h"

namespace {

class Classify : public WorkDirTest {};

const std::string kWrongPassword = "Mac verify error: invalid password?";

TEST_F(Classify, FirstLineOfTheDiagnosticsFile)
{
    const struct Case {
        const char* what;
        std::optional<std::string> content;  // nullopt: no file
        int32_t expected;
    } cases[] = {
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
    for (const Case& c : cases) {
        std::filesystem::remove(kDiagnosticsFile);
        if (c.content.has_value()) {
            WriteFile(kDiagnosticsFile, *c.content);
        }
        EXPECT_EQ(ClassifyToolFailure(), c.expected) << c.what;
    }
}

TEST_F(Classify, ReadErrorCountsAsOtherText)
{
    // A directory opens for reading but fails on the first read.
    std::filesystem::create_directory(kDiagnosticsFile);
    EXPECT_EQ(ClassifyToolFailure(), 2);
}

}  // namespace
