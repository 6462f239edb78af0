// Tool runs: the argument vector handed to the tool runner, the diagnostics
// file that stands in as the library's error stream during a run, and the
// reading of that file after a failed run.
#pragma once

#include <cstdint>

#include "arg_vector.h"
#include "work_names.h"

// Opens the library's own diagnostics stream onto kDiagnosticsFile (created
// or emptied), calls the tool runner with count and vector, closes the
// stream again and returns the runner's status (0: success). The process's
// standard error stream is never touched.
int32_t RunToolCommand(int32_t count, const ArgVector& vector);

// Whether the tool runner can be had: on Windows TRN46SL.dll loaded, by this
// call or an earlier one. A call asks before it makes any working file: the
// load takes memory (the system's own, which also every open and removal of
// a file needs), and a call that cannot load the runner, or whose load takes
// the last of that memory, then has no file to leave behind.
bool ToolRunnerReady();

// Reads the first line of kDiagnosticsFile by Windows text-mode rules and
// classifies it: 0 no text, 1 the wrong-password line of the OpenSSL pkcs12
// command, 2 any other text or a read error, 5 the file cannot be opened or
// closed.
int32_t ClassifyToolFailure();

// The result of a conversion whose tool run failed: classifies the
// diagnostics and returns QVIKE_TOOL_FAILED, which hosts rely on, whatever
// the classification says.
int32_t FailedRunResult();
