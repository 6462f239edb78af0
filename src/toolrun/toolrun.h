// Tool runs: the argument vector handed to the tool runner, the diagnostics
// file that stands in as the library's error stream during a run, and the
// reading of that file after a failed run.
#pragma once

#include <array>
#include <cstdint>

// Written by the runner during a run, read after a failed one.
constexpr char kDiagnosticsFile[] = "TRN46SL.err";

// Twelve text pointers; every slot after the last entry is null. Entry 0 is
// "openssl.exe", entry 1 the OpenSSL command, then options and their values.
constexpr std::size_t kVectorSlots = 12;
using ArgVector = std::array<const char*, kVectorSlots>;

// The number of filled entries: the index of the first null slot.
constexpr int32_t CountEntries(const ArgVector& vector)
{
    int32_t count = 0;
    while (static_cast<std::size_t>(count) < vector.size() && vector[count] != nullptr) {
        ++count;
    }
    return count;
}

// Opens the library's own diagnostics stream onto kDiagnosticsFile, created
// or emptied. Whether that succeeds is not looked at: the run goes ahead.
// The process's standard error stream is never touched.
void CaptureDiagnostics();

// Captures diagnostics, calls the tool runner with count and vector, closes
// the diagnostics stream again and returns the runner's status (0: success).
int32_t RunToolCommand(int32_t count, const ArgVector& vector);

// Reads the first line of kDiagnosticsFile by Windows text-mode rules and
// classifies it: 0 no text, 1 the wrong-password line of the OpenSSL pkcs12
// command, 2 any other text or a read error, 5 the file cannot be opened or
// closed.
int32_t ClassifyToolFailure();

// The result of a conversion whose tool run failed: classifies the
// diagnostics and returns QVIKE_TOOL_FAILED, which hosts rely on, whatever
// the classification says.
int32_t FailedRunResult();
