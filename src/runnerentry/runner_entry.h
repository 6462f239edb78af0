// Where TRN46CE finds its tool runner's entries.
//
// Natively TRN46CE is linked against libTRN46SL, which the loader finds
// beside it (RUNPATH $ORIGIN). On Windows TRN46CE loads TRN46SL.dll itself,
// by the full path of its own folder, when first needed: never through the
// DLL search path, which would also look in the current folder, where
// anyone who may write there could plant a TRN46SL.dll of their own.
//
// The in-memory entry (ordinal 2) is looked up at run time on both, so that
// TRN46CE still loads, and its original exports still work, beside an
// older runner that lacks it.
#pragma once

#include "tool_runner.h"

using RunToolEntry = decltype(&TRN46SL_RunTool);

// Ordinal 1 of the runner, or null when the runner cannot be loaded.
RunToolEntry FindToolRunner();

// Ordinal 2 of the runner, or null when the runner cannot be loaded or has
// no in-memory entry.
ConvertInMemoryEntry FindInMemoryEntry();

// Whether there is a runner: natively always (TRN46CE is linked against
// it); on Windows, whether TRN46SL.dll could be loaded from TRN46CE's own
// folder.
bool RunnerLoaded();
