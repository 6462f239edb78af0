// What a test build of the call lock (TRN46_CALL_LOCK_SEAM) lets its tests
// set: how long a call waits, and pauses at the steps where a call that is
// descheduled at the wrong moment meets another's. The shipped libraries are
// built without it: their deadline is the header's QVIKE_LOCK_TIMEOUT_MS and
// they have no pause at all.
#pragma once

#include "trn46ce.h"

// The steps of taking and leaving the lock where a test may pause a call.
enum class LockStep {
    BeforeTicket,  // natively: the lock file is open, its ticket not yet written
    RefusedOpen,   // on Windows: the lock file's open was refused, its name not yet looked at
    Steps,         // how many there are
};

#if defined(TRN46_CALL_LOCK_SEAM)

// How long a call waits for the calls before it, in milliseconds.
unsigned CallLockTimeoutMs();
// Sets it for the calls that start from now on.
void SetCallLockTimeoutMs(unsigned milliseconds);
// Pauses the calling thread at the step for as long as the test set.
void PauseAtLockStep(LockStep step);
// Every call that comes to the step from now on pauses there for that long.
void SetLockStepPause(LockStep step, unsigned microseconds);

// A test's deadline and pauses while it lives; then the header's deadline
// and no pause again.
class LockSeamSettings {
public:
    explicit LockSeamSettings(unsigned timeoutMs) { SetCallLockTimeoutMs(timeoutMs); }
    ~LockSeamSettings()
    {
        SetCallLockTimeoutMs(QVIKE_LOCK_TIMEOUT_MS);
        SetLockStepPause(LockStep::BeforeTicket, 0);
        SetLockStepPause(LockStep::RefusedOpen, 0);
    }
    LockSeamSettings(const LockSeamSettings&) = delete;
    LockSeamSettings& operator=(const LockSeamSettings&) = delete;
};

#else

constexpr unsigned CallLockTimeoutMs()
{
    return QVIKE_LOCK_TIMEOUT_MS;
}
inline void PauseAtLockStep(LockStep) {}

#endif
