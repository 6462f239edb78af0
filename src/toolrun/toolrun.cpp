#include "toolrun.h"

#include <cstdio>
#include <cstring>

#include "private_file.h"
#include "runner_entry.h"
#include "text_line.h"
#include "trn46ce.h"

namespace {

constexpr char kWrongPasswordLine[] = "Mac verify error: invalid password?\n";

// What ClassifyToolFailure finds.
constexpr int32_t kNoText = 0;
constexpr int32_t kWrongPassword = 1;
constexpr int32_t kOtherText = 2;
constexpr int32_t kUnreadable = 5;

}  // namespace

int32_t RunToolCommand(int32_t count, const ArgVector& vector)
{
    // The library's own diagnostics stream, not the process's stderr: the
    // host shares that one, and redirecting and then closing it would take
    // the host's error output away from it. It belongs to this run alone.
    // Whether it could be opened is not looked at: the run goes ahead.
    std::FILE* diagnostics = OpenPrivateFile(kDiagnosticsFile, PrivateFileMode::Truncate);
    // A runner that cannot be loaded fails every run.
    const RunToolEntry runTool = FindToolRunner();
    const int32_t status = runTool != nullptr ? runTool(count, vector.data()) : 1;
    if (diagnostics != nullptr) {
        std::fclose(diagnostics);
    }
    return status;
}

bool ToolRunnerReady()
{
    return FindToolRunner() != nullptr;
}

int32_t ClassifyToolFailure()
{
    std::FILE* file = OpenPlainFileForReading(kDiagnosticsFile);
    if (file == nullptr) {
        return kUnreadable;
    }
    // 511: at most 510 characters and the terminator.
    char line[512] = {};
    ReadTextLine(file, line, 511);
    const bool readError = std::ferror(file) != 0;
    if (std::fclose(file) != 0) {
        return kUnreadable;
    }
    if (readError) {
        return kOtherText;
    }
    if (line[0] == '\0') {
        return kNoText;
    }
    return std::strcmp(line, kWrongPasswordLine) == 0 ? kWrongPassword : kOtherText;
}

int32_t FailedRunResult()
{
    ClassifyToolFailure();
    return QVIKE_TOOL_FAILED;
}
