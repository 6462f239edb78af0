// Natively TRN46CE is linked against the runner: the loader binds both
// entries when it loads TRN46CE, and nothing is looked up at call time, so
// nothing can fail then. The in-memory entry is a weak reference: beside an
// older runner that lacks it, the loader binds it to null.
#include "runner_entry.h"

extern "C" __attribute__((weak)) decltype(TRN46SL_ConvertInMemory) TRN46SL_ConvertInMemory;

RunToolEntry FindToolRunner()
{
    return &TRN46SL_RunTool;
}

ConvertInMemoryEntry FindInMemoryEntry(int32_t& failure)
{
    failure = QVIKE_RUNNER_TOO_OLD;
    return &TRN46SL_ConvertInMemory;
}
