// The runner's entries for a test program on Windows that links the
// library's code with a scripted runner of its own: ordinal 1 is that
// runner, and there is no in-memory entry.
#include "runner_entry.h"

RunToolEntry FindToolRunner()
{
    return &TRN46SL_RunTool;
}

ConvertInMemoryEntry FindInMemoryEntry(int32_t& failure)
{
    failure = QVIKE_RUNNER_TOO_OLD;
    return nullptr;
}
