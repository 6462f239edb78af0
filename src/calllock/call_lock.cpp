#include "call_lock.h"

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#if defined(_WIN32)

namespace {

// Statically initialised: DllMain has nothing to set up.
SRWLOCK processLock = SRWLOCK_INIT;

// The canonical path of the current directory, written while the process
// lock is held (so one buffer serves every thread), and the longest path
// Windows knows.
constexpr DWORD kPathChars = 32768;
wchar_t directoryPath[kPathChars];

// A 64-bit FNV-1a hash of the path's UTF-16 code units.
uint64_t HashPath(const wchar_t* path, DWORD length)
{
    uint64_t hash = 14695981039346656037ull;
    for (DWORD i = 0; i < length; ++i) {
        hash = (hash ^ static_cast<uint16_t>(path[i])) * 1099511628211ull;
    }
    return hash;
}

// The current directory's full path as the file system resolves it (links,
// short names and case as stored), upper-cased, so that every process that
// works in the folder, whatever path it took there, finds the same text.
// Returns its length, 0 when it cannot be had.
DWORD CanonicalDirectoryPath()
{
    DWORD length = 0;
    HANDLE directory = CreateFileW(L".", FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (directory != INVALID_HANDLE_VALUE) {
        length = GetFinalPathNameByHandleW(directory, directoryPath, kPathChars, FILE_NAME_NORMALIZED);
        CloseHandle(directory);
    }
    if (length == 0 || length >= kPathChars) {
        length = GetFullPathNameW(L".", kPathChars, directoryPath, nullptr);
    }
    if (length == 0 || length >= kPathChars) {
        return 0;
    }
    return LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, directoryPath, static_cast<int>(length), directoryPath,
                        static_cast<int>(length)) == static_cast<int>(length)
               ? length
               : 0;
}

// The mutex name for a path hash: prefix, "TRN46CE-" and 16 hex digits.
using MutexName = wchar_t[40];
void MakeMutexName(const wchar_t* prefix, uint64_t hash, MutexName& name)
{
    int n = 0;
    for (const wchar_t* c = prefix; *c != L'\0'; ++c) {
        name[n++] = *c;
    }
    for (const wchar_t* c = L"TRN46CE-"; *c != L'\0'; ++c) {
        name[n++] = *c;
    }
    for (int shift = 60; shift >= 0; shift -= 4) {
        name[n++] = L"0123456789abcdef"[(hash >> shift) & 0xF];
    }
    name[n] = L'\0';
}

// Opens (or makes) the named mutex of the current directory, in the global
// namespace, or in the session's where this process may not make a global
// one. Null when it cannot be had.
HANDLE OpenDirectoryMutex()
{
    const DWORD length = CanonicalDirectoryPath();
    if (length == 0) {
        return nullptr;
    }
    const uint64_t hash = HashPath(directoryPath, length);
    MutexName name;
    MakeMutexName(L"Global\\", hash, name);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    if (mutex == nullptr && GetLastError() == ERROR_ACCESS_DENIED) {
        MakeMutexName(L"Local\\", hash, name);
        mutex = CreateMutexW(nullptr, FALSE, name);
    }
    return mutex;
}

}  // namespace

CallLock::CallLock()
{
    const ULONGLONG deadline = GetTickCount64() + kCallLockTimeoutMs;
    // A slim lock has no timed wait: it is tried until the time runs out.
    while (!TryAcquireSRWLockExclusive(&processLock)) {
        if (GetTickCount64() >= deadline) {
            return;
        }
        Sleep(1);
    }
    holdsProcessLock_ = true;
    directoryMutex_ = OpenDirectoryMutex();
    if (directoryMutex_ == nullptr) {
        return;
    }
    const ULONGLONG now = GetTickCount64();
    const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
    // WAIT_ABANDONED: the process that held it died; its files are cleared
    // by the call that now goes on.
    const DWORD waited = WaitForSingleObject(directoryMutex_, left);
    held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

CallLock::~CallLock()
{
    if (held_) {
        ReleaseMutex(directoryMutex_);
    }
    if (directoryMutex_ != nullptr) {
        CloseHandle(directoryMutex_);
    }
    if (holdsProcessLock_) {
        ReleaseSRWLockExclusive(&processLock);
    }
}

#else

namespace {

pthread_mutex_t processLock = PTHREAD_MUTEX_INITIALIZER;

timespec Now(clockid_t clock)
{
    timespec now {};
    clock_gettime(clock, &now);
    return now;
}

timespec MonotonicNow()
{
    return Now(CLOCK_MONOTONIC);
}

timespec Later(timespec from, unsigned milliseconds)
{
    from.tv_sec += milliseconds / 1000;
    from.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (from.tv_nsec >= 1000000000L) {
        from.tv_sec += 1;
        from.tv_nsec -= 1000000000L;
    }
    return from;
}

bool Before(const timespec& a, const timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Takes the process lock by the deadline. pthread_mutex_timedlock waits by
// the system clock, which may be set while it waits, so it waits a tenth of
// a second at a time against the deadline on the monotonic clock.
bool LockProcess(const timespec& deadline)
{
    for (;;) {
        const timespec slice = Later(Now(CLOCK_REALTIME), 100);
        const int status = pthread_mutex_timedlock(&processLock, &slice);
        if (status == 0) {
            return true;
        }
        if (status != ETIMEDOUT || !Before(MonotonicNow(), deadline)) {
            return false;
        }
    }
}

// Locks the directory descriptor exclusively by the deadline. flock has no
// timed wait, so a busy lock is tried again every millisecond. The kernel
// drops the lock of a process that dies.
bool LockDirectory(int directory, const timespec& deadline)
{
    const timespec pause {0, 1000000L};
    while (flock(directory, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || !Before(MonotonicNow(), deadline)) {
            return false;
        }
        nanosleep(&pause, nullptr);
    }
    return true;
}

}  // namespace

CallLock::CallLock()
{
    const timespec deadline = Later(MonotonicNow(), kCallLockTimeoutMs);
    if (!LockProcess(deadline)) {
        return;
    }
    holdsProcessLock_ = true;
    // The directory itself is locked, so no file is made for the lock.
    directory_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    held_ = directory_ >= 0 && LockDirectory(directory_, deadline);
}

CallLock::~CallLock()
{
    // Closing the descriptor drops its lock.
    if (directory_ >= 0) {
        close(directory_);
    }
    if (holdsProcessLock_) {
        pthread_mutex_unlock(&processLock);
    }
}

#endif
