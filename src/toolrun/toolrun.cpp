#include "toolrun.h"

#include <cstdio>
#include <cstring>

#include "private_file.h"
#include "text_line.h"
#include "tool_runner.h"
#include "trn46ce.h"

namespace {

// The library's own diagnostics stream. It is a stream of its own rather than
// the process's stderr: the host shares that one, and redirecting and then
// closing it would take the host's error output away from it. Open only
// during a run.
std::FILE* diagnosticsStream = nullptr;

void ReleaseDiagnostics()
{
    if (diagnosticsStream != nullptr) {
        std::fclose(diagnosticsStream);
        diagnosticsStream = nullptr;
    }
}

constexpr char kWrongPasswordLine[] = "Mac verify error: invalid password?\n";

// What ClassifyToolFailure finds.
constexpr int32_t kNoText = 0;
constexpr int32_t kWrongPassword = 1;
constexpr int32_t kOtherText = 2;
constexpr int32_t kUnreadable = 5;

}  // namespace

void CaptureDiagnostics()
{
    ReleaseDiagnostics();
    diagnosticsStream = OpenPrivateFile(kDiagnosticsFile, PrivateFileMode::Truncate);
}

int32_t RunToolCommand(int32_t count, const ArgVector& vector)
{
    CaptureDiagnostics();
    const int32_t status = TRN46SL_RunTool(count, vector.data());
    ReleaseDiagnostics();
    return status;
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
