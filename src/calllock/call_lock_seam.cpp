// The settings of a test build of the call lock (call_lock_seam.h).
#include "call_lock_seam.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<unsigned> timeoutMs {QVIKE_LOCK_TIMEOUT_MS};
std::atomic<unsigned> pauses[static_cast<int>(LockStep::Steps)] {};

std::atomic<unsigned>& PauseOf(LockStep step)
{
    return pauses[static_cast<int>(step)];
}

}  // namespace

unsigned CallLockTimeoutMs()
{
    return timeoutMs.load();
}

void SetCallLockTimeoutMs(unsigned milliseconds)
{
    timeoutMs.store(milliseconds);
}

void PauseAtLockStep(LockStep step)
{
    const unsigned microseconds = PauseOf(step).load();
    if (microseconds != 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
    }
}

void SetLockStepPause(LockStep step, unsigned microseconds)
{
    PauseOf(step).store(microseconds);
}
