// Where TRN46CE finds its tool runner's entries.
//
// Natively TRN46CE is linked against libTRN46SL, which the loader finds
// beside it (RUNPATH $ORIGIN). On Windows TRN46CE loads TRN46SL.dll itself,
// by the full path of its own folder, when first needed: never through the
// DLL search path, which would also look in the current folder, where
// anyone who may write there could plant a TRN46SL.dll of their own.
//
// The in-memory entry (ordinal 2) is optional on both, so that TRN46CE
// still loads, and its original exports still work, beside an older runner
// that lacks it.
//
// Only what was found is kept: a load or a look-up that failed (for want of
// memory, say) is tried again on the next call. Any number of threads may
// ask at once; nothing here takes a lock or allocates anything that stays.
#pragma once

#include <cstdint>

#include "tool_runner.h"

using RunToolEntry = decltype(&TRN46SL_RunTool);

// Ordinal 1 of the runner, or null when the runner cannot be loaded now.
RunToolEntry FindToolRunner();

// Ordinal 2 of the runner. When there is none, null, and failure says why,
// as the Ex exports report it: QVIKE_RUNNER_MISSING (no runner that can be
// loaded), QVIKE_RUNNER_TOO_OLD (a runner without the entry) or
// QVIKE_OUT_OF_RESOURCES (memory or another resource of the process ran out
// while the runner was loaded or looked at).
ConvertInMemoryEntry FindInMemoryEntry(int32_t& failure);
