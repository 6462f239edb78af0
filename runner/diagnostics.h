// The runner's diagnostics: lines appended to "TRN46SL.err" in the current
// directory, which the calling library reads after a failed run.
#pragma once

// Appends one line (the formatted text and a line end), then whatever
// libcrypto has queued about the failure, and clears that queue. The first
// line of a failed run is the one the library classifies.
void Report(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// For as long as the object lives, the calling thread's diagnostics lines
// are dropped, and no file is opened for them: the in-memory entry reports
// its outcome by its result alone. What it keeps of them is whether
// libcrypto ran out of memory: that decides the result of a failure.
class NoDiagnostics {
public:
    NoDiagnostics();
    ~NoDiagnostics();
    NoDiagnostics(const NoDiagnostics&) = delete;
    NoDiagnostics& operator=(const NoDiagnostics&) = delete;

    // Whether memory ran out while the object lived: the C library's
    // allocator failed (errno is ENOMEM), or libcrypto's error queue said
    // so, in a dropped line's queue or in what is queued now (which this
    // empties).
    bool AllocationFailed() const;

private:
    bool previous_;
    bool previousAllocationFailed_;
    int previousErrno_;
};
