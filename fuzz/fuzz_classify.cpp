// ClassifyToolFailure on arbitrary diagnostics files.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fuzz_support.h"
#include "tool_runner.h"
#include "toolrun.h"

// The library's code is linked without a runner: no run is made here.
extern "C" int32_t TRN46_CALL TRN46SL_RunTool(int32_t, const char* const*)
{
    return 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::FILE* file = std::fopen(kDiagnosticsFile, "wb");
    Require(file != nullptr, "cannot write the diagnostics file");
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    const int32_t found = ClassifyToolFailure();
    Require(found == 0 || found == 1 || found == 2, "a classification other than 0, 1 or 2 for a readable file");
    // The wrong-password line is recognised exactly when the file starts
    // with it, by either line end.
    static const char kLine[] = "Mac verify error: invalid password?";
    const size_t n = sizeof kLine - 1;
    const bool starts = size > n && std::memcmp(data, kLine, n) == 0 &&
                        (data[n] == '\n' || (data[n] == '\r' && size > n + 1 && data[n + 1] == '\n'));
    Require((found == 1) == starts, "the wrong-password line misread");
    // No text exactly when the file is empty or starts with a zero byte or
    // the end-of-text byte.
    Require((found == 0) == (size == 0 || data[0] == '\0' || data[0] == 0x1A), "no text misread");
    std::remove(kDiagnosticsFile);
    RequireNothingLeft();
    return 0;
}
