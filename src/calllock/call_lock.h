// Serialising the library's calls. Every call works on the same fixed file
// names in the current directory, so two calls that overlapped would read
// and write each other's files. A CallLock keeps them apart: one lock for
// the threads of this process, and one tied to the current directory for
// every process that works in it.
#pragma once

#include "trn46ce.h"

// How long a call waits for the calls before it, in milliseconds.
constexpr unsigned kCallLockTimeoutMs = QVIKE_LOCK_TIMEOUT_MS;

class CallLock {
public:
    // Waits, at most kCallLockTimeoutMs in all, first for every other call
    // of this process, then for every call of any process in the current
    // directory. A lock left by a process that died is taken over.
    CallLock();
    // Releases whatever was taken, in the reverse order.
    ~CallLock();

    CallLock(const CallLock&) = delete;
    CallLock& operator=(const CallLock&) = delete;

    // Whether both locks are held. When not (the wait ran out, or the
    // current directory cannot be locked at all), the call must not touch
    // any working file.
    bool held() const { return held_; }

private:
    bool held_ = false;
    bool holdsProcessLock_ = false;
#if defined(_WIN32)
    void* directoryMutex_ = nullptr;  // a HANDLE
#else
    int directory_ = -1;  // a descriptor of the current directory, locked with flock
#endif
};
