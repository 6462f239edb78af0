// Serialising the library's calls. Every call works on the same fixed file
// names in the current directory, so two calls that overlapped would read
// and write each other's files. A CallLock keeps them apart: a queue for the
// threads of this process, and one on a lock file of the caller's own in the
// current directory for every process of the account that works in it, on
// this machine and, through byte locks that the file server enforces, on
// others that share the folder (on Windows; natively where the file system
// passes the locks on). Its platform halves are call_lock_posix.cpp and
// call_lock_windows.cpp.
// Turns go in order of arrival; a place in the folder's queue is taken on
// arrival, so the threads of a busy process do not wait for more than the
// calls ahead of them.
#pragma once

#include <chrono>
#include <cstdint>

#include "call_lock_seam.h"
#include "trn46ce.h"

// The lock file's name in the current directory. It stands there while calls
// are made there, and the last call out removes it.
constexpr char kLockFileName[] = "TRN46CE.lck";

class CallLock {
public:
    // Waits, at most CallLockTimeoutMs() in all, for every call that came
    // before this one: first of this process, then of any process in the
    // current directory. A place left by a process that died is given up by
    // the system. Whatever stands at the lock file's name that is not a
    // plain file of the caller's own, readable by nobody else, fails the
    // call at once.
    CallLock();
    // Gives the turn to the next call; the last call out removes the lock
    // file.
    ~CallLock();

    CallLock(const CallLock&) = delete;
    CallLock& operator=(const CallLock&) = delete;

    // Whether the turn is this call's. When not (the wait ran out, or the
    // lock file cannot be had), the call must not touch any working file.
    bool held() const { return held_; }

private:
#if defined(_WIN32)
    // Closes what the call opened and leaves the process's gate.
    void Leave();
#else
    // Takes a ticket and locks its place on the lock file; false when the
    // file cannot be had or the time runs out.
    bool TakePlace(std::chrono::steady_clock::time_point deadline);
    // Waits by the deadline until every place before this call's is free,
    // and locks them.
    bool WaitForCallsAhead(std::chrono::steady_clock::time_point deadline);
    // Unlocks the place and closes the lock file.
    void LeavePlace();
#endif

    bool held_ = false;
    bool inProcessTurn_ = false;
#if defined(_WIN32)
    void* file_ = nullptr;   // the lock file, a HANDLE
    void* mutex_ = nullptr;  // the folder's mutex, a HANDLE
    bool made_ = false;      // whether this call made the lock file
#else
    int file_ = -1;        // the lock file, this call's place locked on it
    long long place_ = 0;  // this call's ticket and place in the file's queue
#endif
};
