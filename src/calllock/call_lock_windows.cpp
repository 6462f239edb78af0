#include "call_lock.h"

#include <cstring>

#include <windows.h>
#include <ntsecapi.h>

#include "windows_account.h"
#include "windows_opened_name.h"

namespace {

// The lock file: a plain file of the caller's own account, made with an
// access list that lets nobody else open it. Its first kSecretBytes bytes are
// a random name, and the folder's mutex is named after them: a process that
// cannot read the file cannot find the mutex, let alone hold or fake it. Two
// single bytes of the file are locked:
// - kSetup, alone, by the call that made the file, for as long as it is
//   there: it writes the name at once. A call that opened the file finds the
//   name written, or waits while its maker holds the byte; with the byte
//   free (the maker went before it wrote), it takes the byte and writes the
//   name itself.
// - kPresence, shared, by every other call that waits or works.
// - kTurn, alone, by the call whose turn it is.
// The last call out removes the file: the maker when no presence is locked,
// any other call when neither byte is locked but by itself.
//
// The folder's mutex orders the calls of this machine, in order of arrival;
// the mutex exists per machine, so it does not decide alone. The turn byte
// does: a file server enforces byte locks for all its clients, so the one
// call of each machine that holds its mutex waits there for the calls of the
// other machines that share the folder.
constexpr wchar_t kLockFileNameW[] = L"TRN46CE.lck";
constexpr DWORD kSecretBytes = 16;
constexpr DWORD kPresence = kSecretBytes;
constexpr DWORD kSetup = kSecretBytes + 1;
constexpr DWORD kTurn = kSecretBytes + 2;
using Secret = unsigned char[kSecretBytes];

// The calls of this process in one folder wait in the folder mutex's own
// queue, which hands it on in order of arrival; calls in another folder
// (after the host changed its current directory) wait until the process has
// no call left in the first. The gate keeps the handle of the last folder's
// mutex open, and the account and random name it belongs to: the next lock
// file that this process makes for that account is given the same name, so
// a host that calls again and again opens the mutex once. While the handle
// is open the name is taken, so no other object can be put at it.
SRWLOCK gateLock = SRWLOCK_INIT;
CONDITION_VARIABLE gateFree = CONDITION_VARIABLE_INIT;
Secret gateFolder;
unsigned gateCalls = 0;
HANDLE gateMutex = nullptr;
alignas(SID) unsigned char gateAccount[SECURITY_MAX_SID_SIZE];

DWORD Remaining(ULONGLONG deadline)
{
    const ULONGLONG now = GetTickCount64();
    return now < deadline ? static_cast<DWORD>(deadline - now) : 0;
}

// Whether the open file is a plain file on disk with one name only, or with
// none: one that the last call out of another machine removed just after
// this call opened it, which the turn then finds removed (BeingRemoved).
bool IsPlainLockFile(HANDLE file)
{
    FILE_ATTRIBUTE_TAG_INFO tag {};
    FILE_STANDARD_INFO standard {};
    return GetFileType(file) == FILE_TYPE_DISK &&
           GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) &&
           (tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
           GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) &&
           standard.NumberOfLinks <= 1;
}

// Settling: a lock file of this account's whose access list is not yet its
// owner's alone. A server may show a file that another machine's call is
// making before it has taken its access list (Wine's servers do); such a
// file is looked at again for a moment, then taken for a squatter's.
enum class Opened { Made, Joined, Squatted, Retiring, Settling };
constexpr DWORD kMostSettlingLooks = 7;  // pauses of 1, 2, 4 ... 64 ms

// Locks bytes of the lock file for this handle, without waiting.
bool TryLockBytes(HANDLE file, DWORD offset, DWORD count, bool alone)
{
    OVERLAPPED at {};
    at.Offset = offset;
    return LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY | (alone ? LOCKFILE_EXCLUSIVE_LOCK : 0), 0, count, 0, &at);
}

void UnlockBytes(HANDLE file, DWORD offset, DWORD count)
{
    OVERLAPPED at {};
    at.Offset = offset;
    UnlockFileEx(file, 0, count, 0, &at);
}

// What stands at the lock file's name when an open of it was refused with
// access denied. Pending: a file being removed, which refuses every open
// and even a look at its attributes (access denied again) until its last
// handle is closed. Gone: nothing any more; either such a file was removed
// meanwhile, or the folder itself refuses the new file (the account may not
// write there). Other: a file or folder that can be looked at and is no lock
// file of this account's (one that only another account may open).
enum class Refused { Pending, Gone, Other };

Refused LookAtRefusedName()
{
    PauseAtLockStep(LockStep::RefusedOpen);
    if (GetFileAttributesW(kLockFileNameW) != INVALID_FILE_ATTRIBUTES) {
        return Refused::Other;
    }
    const DWORD error = GetLastError();
    return error == ERROR_ACCESS_DENIED ? Refused::Pending
                                        : error == ERROR_FILE_NOT_FOUND ? Refused::Gone : Refused::Other;
}

// How often a call tries to make or open the lock file when it is gone
// between two steps.
constexpr int kOpenAttempts = 8;

// The lock file, opened as disposition says (CREATE_NEW or OPEN_EXISTING).
HANDLE OpenLockFileAs(DWORD disposition)
{
    return CreateFileW(kLockFileNameW, GENERIC_READ | GENERIC_WRITE | READ_CONTROL | DELETE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OwnerOnlyAttributes(), disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Opens the lock file, made if it is not there, and takes the setup byte (a
// file this open made) or a presence on it (one that was there). Retiring:
// the last call out is removing the file just now.
Opened OpenLockFile(HANDLE& file, ULONGLONG deadline)
{
    // Made new, else opened as it stands: never made through a link that
    // points nowhere (under Wine a Unix link at the name is followed). A
    // file that the last call out removes between the two opens, or between
    // a refused open and the look at its name, is made anew; a name that is
    // there and opens as nothing, again and again, is such a link, and one
    // that is refused and then shows nothing, again and again, is a folder
    // that refuses the new file.
    bool made = false;
    DWORD error = ERROR_SUCCESS;
    Refused refused = Refused::Other;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        file = OpenLockFileAs(CREATE_NEW);
        made = file != INVALID_HANDLE_VALUE;
        if (made) {
            break;
        }
        error = GetLastError();
        if (error == ERROR_FILE_EXISTS) {
            file = OpenLockFileAs(OPEN_EXISTING);
            if (file != INVALID_HANDLE_VALUE) {
                break;
            }
            error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND) {
                continue;
            }
        }
        if (error != ERROR_ACCESS_DENIED) {
            break;
        }
        refused = LookAtRefusedName();
        if (refused != Refused::Gone) {
            break;
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        file = nullptr;
        // A process that holds the file without sharing it (a scanner) lets
        // go within a moment, and a file being removed is gone within one.
        return error == ERROR_SHARING_VIOLATION || (error == ERROR_ACCESS_DENIED && refused == Refused::Pending)
                   ? Opened::Retiring
                   : Opened::Squatted;
    }
    // A file this open made has the owner-only access list; only one that
    // stood there already is asked for its owner and access list.
    if (!IsPlainLockFile(file)) {
        return Opened::Squatted;
    }
    // One that stood there must be the file at the name, not what a link
    // there points to: the last call out removes it.
    if (!made && !IsOpenedAtName(file, kLockFileName)) {
        return Opened::Squatted;
    }
    if (!made && !IsOwnedByAccountAlone(file)) {
        return IsOwnedByAccount(file) ? Opened::Settling : Opened::Squatted;
    }
    if (!made) {
        return TryLockBytes(file, kPresence, 1, false) ? Opened::Joined : Opened::Retiring;
    }
    // Another call that opened the new file at once holds the byte for the
    // moment it takes to write the name, if ever.
    while (!TryLockBytes(file, kSetup, 1, true)) {
        if (Remaining(deadline) == 0) {
            return Opened::Retiring;
        }
        Sleep(0);
    }
    return Opened::Made;
}

// The random name that the gate holds the mutex of, when it is the
// account's.
bool GateName(PSID account, Secret& secret)
{
    AcquireSRWLockShared(&gateLock);
    const bool known = gateMutex != nullptr && EqualSid(gateAccount, account);
    if (known) {
        memcpy(secret, gateFolder, kSecretBytes);
    }
    ReleaseSRWLockShared(&gateLock);
    return known;
}

// Whether the file's random name is there in full, read into secret. Reads
// and writes at the handle's own position are done in the calling process;
// an explicit offset would cost Wine a round trip to its server.
bool ReadName(HANDLE file, Secret& secret)
{
    const LARGE_INTEGER start {};
    DWORD count = 0;
    return SetFilePointerEx(file, start, nullptr, FILE_BEGIN) &&
           ReadFile(file, secret, kSecretBytes, &count, nullptr) && count == kSecretBytes;
}

// Reads the file's random name into secret, or writes it where it is
// missing: the one whose mutex this process holds open for the account,
// else a new one.
bool ReadOrWriteSecret(HANDLE file, PSID account, Secret& secret)
{
    if (ReadName(file, secret)) {
        return true;
    }
    const LARGE_INTEGER start {};
    DWORD count = 0;
    return (GateName(account, secret) || RtlGenRandom(secret, kSecretBytes)) &&
           SetFilePointerEx(file, start, nullptr, FILE_BEGIN) &&
           WriteFile(file, secret, kSecretBytes, &count, nullptr) && count == kSecretBytes;
}

// The file's random name. The maker of the file holds the setup byte and
// writes it; another call waits for it while the maker holds the byte, and
// writes it itself where the maker went before it did.
bool ReadSecret(HANDLE file, bool made, PSID account, Secret& secret, ULONGLONG deadline)
{
    if (made) {
        return ReadOrWriteSecret(file, account, secret);
    }
    for (;;) {
        if (ReadName(file, secret)) {
            return true;
        }
        if (TryLockBytes(file, kSetup, 1, true)) {
            const bool ready = ReadOrWriteSecret(file, account, secret);
            UnlockBytes(file, kSetup, 1);
            return ready;
        }
        if (Remaining(deadline) == 0) {
            return false;
        }
        Sleep(0);
    }
}

// "Global\TRN46CE-" and the secret in hex: one name for every session.
void MutexName(const Secret& secret, wchar_t (&name)[64])
{
    const wchar_t prefix[] = L"Global\\TRN46CE-";
    int n = 0;
    for (const wchar_t* c = prefix; *c != L'\0'; ++c) {
        name[n++] = *c;
    }
    for (unsigned char byte : secret) {
        name[n++] = L"0123456789abcdef"[byte >> 4];
        name[n++] = L"0123456789abcdef"[byte & 0xF];
    }
    name[n] = L'\0';
}

// Enters the gate for the folder whose mutex has the random name, and gives
// the gate's handle of that mutex, opened here if the gate holds another. A
// name held by anything but a mutex that this account may use (an object of
// another kind, one with another access list) fails the call: there is no
// other name to go to.
bool EnterGate(const Secret& folder, PSID account, ULONGLONG deadline, HANDLE& mutex)
{
    AcquireSRWLockExclusive(&gateLock);
    while (gateCalls != 0 && (memcmp(gateFolder, folder, kSecretBytes) != 0 || !EqualSid(gateAccount, account))) {
        if (!SleepConditionVariableSRW(&gateFree, &gateLock, Remaining(deadline), 0)) {
            ReleaseSRWLockExclusive(&gateLock);
            return false;
        }
    }
    if (gateMutex == nullptr || memcmp(gateFolder, folder, kSecretBytes) != 0 || !EqualSid(gateAccount, account)) {
        wchar_t name[64];
        MutexName(folder, name);
        HANDLE opened = CreateMutexW(OwnerOnlyAttributes(), FALSE, name);
        if (opened == nullptr || !CopySid(sizeof gateAccount, gateAccount, account)) {
            if (opened != nullptr) {
                CloseHandle(opened);
            }
            ReleaseSRWLockExclusive(&gateLock);
            return false;
        }
        if (gateMutex != nullptr) {
            CloseHandle(gateMutex);
        }
        gateMutex = opened;
        memcpy(gateFolder, folder, kSecretBytes);
    }
    mutex = gateMutex;
    ++gateCalls;
    ReleaseSRWLockExclusive(&gateLock);
    return true;
}

void LeaveGate()
{
    AcquireSRWLockExclusive(&gateLock);
    if (--gateCalls == 0) {
        WakeAllConditionVariable(&gateFree);
    }
    ReleaseSRWLockExclusive(&gateLock);
}

// Locks the turn byte, trying again in growing pauses (1, 2, 4 ... 16 ms)
// until the deadline: a byte lock has no wait with a time limit.
bool TakeTurn(HANDLE file, ULONGLONG deadline)
{
    for (DWORD pause = 1; !TryLockBytes(file, kTurn, 1, true); pause = pause < 16 ? pause * 2 : pause) {
        const DWORD left = Remaining(deadline);
        if (left == 0) {
            return false;
        }
        Sleep(pause < left ? pause : left);
    }
    return true;
}

// Whether the last call out has removed the lock file, or is removing it.
// A file server keeps a removal pending until every client has let go of
// the file; Wine's servers do not tell each other, and another's removal
// shows only once it is done, as a file with no name left.
bool BeingRemoved(HANDLE file)
{
    FILE_STANDARD_INFO standard {};
    return !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) ||
           standard.DeletePending || standard.NumberOfLinks == 0;
}

}  // namespace

CallLock::CallLock()
{
    const ULONGLONG deadline = GetTickCount64() + CallLockTimeoutMs();
    const PSID account = ProcessAccount();
    if (account == nullptr) {
        return;
    }
    DWORD settlingLooks = 0;
    for (DWORD pause = 1;; pause = pause < 64 ? pause * 2 : pause) {
        HANDLE file = nullptr;
        const Opened opened = OpenLockFile(file, deadline);
        file_ = file;
        made_ = opened == Opened::Made;
        if (opened == Opened::Squatted || (opened == Opened::Settling && ++settlingLooks > kMostSettlingLooks)) {
            break;
        }
        if (opened == Opened::Retiring || opened == Opened::Settling) {
            // Gone or free within a moment, unless another process (a
            // scanner) holds the file for longer.
            Leave();
            if (Remaining(deadline) == 0) {
                break;
            }
            Sleep(pause < Remaining(deadline) ? pause : Remaining(deadline));
            continue;
        }
        Secret secret;
        HANDLE mutex = nullptr;
        if (!ReadSecret(file, made_, account, secret, deadline) || !EnterGate(secret, account, deadline, mutex)) {
            break;
        }
        mutex_ = mutex;
        inProcessTurn_ = true;
        // WAIT_ABANDONED: the process that held it died; its files are
        // cleared by the call that now goes on.
        const DWORD waited = WaitForSingleObject(mutex_, Remaining(deadline));
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
            break;
        }
        if (!TakeTurn(file, deadline)) {
            ReleaseMutex(mutex_);
            break;
        }
        if (!BeingRemoved(file)) {
            held_ = true;
            return;
        }
        // The last call out removed the file while this call opened it: the
        // name leads to a new one, with another mutex.
        UnlockBytes(file, kTurn, 1);
        ReleaseMutex(mutex_);
        Leave();
    }
    Leave();
}

void CallLock::Leave()
{
    // The mutex's handle is the gate's, and stays open.
    mutex_ = nullptr;
    if (inProcessTurn_) {
        LeaveGate();
        inProcessTurn_ = false;
    }
    if (file_ != nullptr) {
        // Closing the file drops its locks.
        CloseHandle(file_);
        file_ = nullptr;
    }
}

CallLock::~CallLock()
{
    if (held_) {
        // The last call out, with no call present beside it, locks what
        // other calls lock (no call can join any more) and has the file
        // removed, before the mutex goes on: a call that gets it after that
        // finds the file being removed and starts again on a new one.
        bool last = false;
        if (made_) {
            last = TryLockBytes(file_, kPresence, 1, true);
        } else {
            UnlockBytes(file_, kPresence, 1);
            last = TryLockBytes(file_, kPresence, 2, true);
        }
        if (last) {
            FILE_DISPOSITION_INFO remove {TRUE};
            SetFileInformationByHandle(file_, FileDispositionInfo, &remove, sizeof remove);
        }
        UnlockBytes(file_, kTurn, 1);
        ReleaseMutex(mutex_);
    }
    Leave();
}
