// A tool runner that only waits: each run blocks until a signal interrupts it
// (or ten seconds pass) and then fails, writing nothing. Built as its own
// libTRN46SL.so.1, it lets a test stop trn46ce while a call is under way,
// with the call's working files in place.
#include <cerrno>
#include <ctime>

#include "tool_runner.h"

extern "C" TRN46SL_API int32_t TRN46_CALL TRN46SL_RunTool(int32_t /*count*/, const char* const* /*vector*/)
{
    timespec left {10, 0};
    // A handler that returns ends the wait with EINTR; a signal that kills
    // the process ends it too.
    nanosleep(&left, &left);
    return 1;
}
