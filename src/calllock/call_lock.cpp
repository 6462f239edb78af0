#include "call_lock.h"

#if defined(_WIN32)
#include <cstring>

#include <windows.h>
#include <aclapi.h>
#include <ntsecapi.h>

#include "private_file.h"
#else
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#if defined(_WIN32)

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
// The last call out removes the file: the maker when no presence is locked,
// any other call when neither byte is locked but by itself.
constexpr wchar_t kLockFileNameW[] = L"TRN46CE.lck";
constexpr DWORD kSecretBytes = 16;
constexpr DWORD kPresence = kSecretBytes;
constexpr DWORD kSetup = kSecretBytes + 1;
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

// A security descriptor that gives the account, and nobody else, all access.
struct OwnerOnly {
    explicit OwnerOnly(PSID account)
    {
        ready = InitializeAcl(reinterpret_cast<PACL>(acl), sizeof acl, ACL_REVISION) &&
                AddAccessAllowedAce(reinterpret_cast<PACL>(acl), ACL_REVISION, GENERIC_ALL, account) &&
                InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
                SetSecurityDescriptorOwner(&descriptor, account, FALSE) &&
                SetSecurityDescriptorDacl(&descriptor, TRUE, reinterpret_cast<PACL>(acl), FALSE) &&
                SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    }
    SECURITY_ATTRIBUTES* attributes() { return ready ? &sa : nullptr; }

    alignas(DWORD) unsigned char acl[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE];
    SECURITY_DESCRIPTOR descriptor {};
    SECURITY_ATTRIBUTES sa {sizeof sa, &descriptor, FALSE};
    bool ready = false;
};

// Whether the open file is a plain file on disk with one name only.
bool IsPlainLockFile(HANDLE file)
{
    FILE_ATTRIBUTE_TAG_INFO tag {};
    FILE_STANDARD_INFO standard {};
    return GetFileType(file) == FILE_TYPE_DISK &&
           GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) &&
           (tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
           GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) &&
           standard.NumberOfLinks == 1;
}

// Whether the open file is owned by the account and open to nobody but it
// (and the system).
bool IsOwnedByAccountAlone(HANDLE file, PSID account)
{
    PSID owner = nullptr;
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    bool own = owner != nullptr && EqualSid(owner, account) && acl != nullptr;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    for (DWORD i = 0; own && i < acl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        own = GetAce(acl, i, reinterpret_cast<void**>(&ace)) &&
              (ace->AceType == ACCESS_ALLOWED_ACE_TYPE || ace->AceType == ACCESS_DENIED_ACE_TYPE);
        if (own && ace->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            PSID sid = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
            own = EqualSid(sid, account) ||
                  (*GetSidSubAuthorityCount(sid) == 1 && *GetSidSubAuthority(sid, 0) == SECURITY_LOCAL_SYSTEM_RID &&
                   memcmp(GetSidIdentifierAuthority(sid), &nt, sizeof nt) == 0);
        }
    }
    LocalFree(descriptor);
    return own;
}

enum class Opened { Made, Joined, Squatted, Retiring };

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

// Opens the lock file, made if it is not there, and takes the setup byte (a
// file this open made) or a presence on it (one that was there). Retiring:
// the last call out is removing the file just now.
Opened OpenLockFile(PSID account, HANDLE& file, ULONGLONG deadline)
{
    OwnerOnly ownerOnly(account);
    file = CreateFileW(kLockFileNameW, GENERIC_READ | GENERIC_WRITE | READ_CONTROL | DELETE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, ownerOnly.attributes(), OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    const bool made = GetLastError() != ERROR_ALREADY_EXISTS;
    if (file == INVALID_HANDLE_VALUE) {
        file = nullptr;
        // A file that is being removed cannot be opened, nor its attributes
        // read; one that only another account may open can be looked at. A
        // process that holds the file without sharing it (a scanner) lets go
        // within a moment.
        const DWORD error = GetLastError();
        return error == ERROR_SHARING_VIOLATION ||
                       (error == ERROR_ACCESS_DENIED && GetFileAttributesW(kLockFileNameW) == INVALID_FILE_ATTRIBUTES)
                   ? Opened::Retiring
                   : Opened::Squatted;
    }
    // A file this open made has the access list given above; only one that
    // stood there already is asked for its owner and access list.
    if (!IsPlainLockFile(file) || (!made && !IsOwnedByAccountAlone(file, account))) {
        return Opened::Squatted;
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
        OwnerOnly ownerOnly(account);
        HANDLE opened = CreateMutexW(ownerOnly.attributes(), FALSE, name);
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

bool BeingRemoved(HANDLE file)
{
    FILE_STANDARD_INFO standard {};
    return !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) ||
           standard.DeletePending;
}

}  // namespace

CallLock::CallLock()
{
    const ULONGLONG deadline = GetTickCount64() + kCallLockTimeoutMs;
    const PSID account = ProcessAccount();
    if (account == nullptr) {
        return;
    }
    for (DWORD pause = 1;; pause = pause < 64 ? pause * 2 : pause) {
        HANDLE file = nullptr;
        const Opened opened = OpenLockFile(account, file, deadline);
        file_ = file;
        made_ = opened == Opened::Made;
        if (opened == Opened::Squatted) {
            break;
        }
        if (opened == Opened::Retiring) {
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
        if (!BeingRemoved(file)) {
            held_ = true;
            return;
        }
        // The last call out removed the file while this call opened it: the
        // name leads to a new one, with another mutex.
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
        ReleaseMutex(mutex_);
    }
    Leave();
}

#else

namespace {

using Clock = std::chrono::steady_clock;

// The threads of this process take tickets and wait for their turn in that
// order. A thread whose wait runs out leaves its ticket behind, and the
// turn passes over it.
std::mutex queueMutex;
std::condition_variable turnPassed;
uint64_t nextTicket = 0;
uint64_t serving = 0;
std::set<uint64_t> abandoned;

// Passes the turn on to the next ticket that still waits.
void PassTurn()
{
    ++serving;
    while (abandoned.erase(serving) != 0) {
        ++serving;
    }
    turnPassed.notify_all();
}

// The lock file's bytes count the tickets taken: every call appends one
// (O_APPEND: the system gives each writer its own end), and the offset of
// its byte is its ticket and its place, locked with an open file description
// lock (F_OFD_SETLK) for as long as the call waits or works. A call's turn
// comes when it can lock every place before its own: each call ahead of it
// has gone, or died and so lost its locks. So turns go in ticket order
// between processes too, and a holder that dies frees the queue at once.
struct flock Range(short type, off_t start, off_t length)
{
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = length;  // 0: to the end of every file there will be
    return range;
}

bool TryLock(int file, off_t start, off_t length)
{
    struct flock range = Range(F_WRLCK, start, length);
    return fcntl(file, F_OFD_SETLK, &range) == 0;
}

// A helper thread's blocking wait for a range of the lock file.
struct RangeWait {
    RangeWait(int lockFile, off_t start, off_t length) : file(lockFile), range(Range(F_WRLCK, start, length)) {}
    int file;
    struct flock range;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool locked = false;
};

void* WaitForRange(void* argument)
{
    RangeWait& wait = *static_cast<RangeWait*>(argument);
    const bool locked = fcntl(wait.file, F_OFD_SETLKW, &wait.range) == 0;
    const std::lock_guard<std::mutex> guard(wait.mutex);
    wait.locked = locked;
    wait.finished = true;
    wait.done.notify_one();
    return nullptr;
}

// Locks the range, waiting by the deadline. The system's wait for a file
// lock is a blocking one, woken when the range comes free, but it has no
// time limit: a helper thread waits in it, and is cancelled (a wait in
// F_OFD_SETLKW is a cancellation point) when the time runs out.
bool LockRange(int file, off_t start, off_t length, Clock::time_point deadline)
{
    if (TryLock(file, start, length)) {
        return true;
    }
    if (errno != EAGAIN && errno != EACCES) {
        return false;
    }
    RangeWait wait(file, start, length);
    pthread_t helper;
    if (pthread_create(&helper, nullptr, WaitForRange, &wait) != 0) {
        return false;
    }
    bool finished = false;
    {
        std::unique_lock<std::mutex> guard(wait.mutex);
        finished = wait.done.wait_until(guard, deadline, [&wait] { return wait.finished; });
    }
    if (!finished) {
        pthread_cancel(helper);
    }
    pthread_join(helper, nullptr);
    return wait.locked;
}

// Whether the lock file's name still leads to this open file: a file that
// the last call out has removed is queued on by nobody else.
bool StillAtTheName(int file)
{
    struct stat open {};
    struct stat named {};
    return fstat(file, &open) == 0 && lstat(kLockFileName, &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

// Opens the lock file, made if it is not there: a plain file of this
// account's with one link, that only this account may read or write, so
// that no other account can open it, let alone lock it. -1 when anything
// else stands at the name: a link, a folder, a pipe, a file of another
// account or one that others may open.
int OpenLockFile(bool& made)
{
    for (;;) {
        made = true;
        int file = open(kLockFileName, O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        S_IRUSR | S_IWUSR);
        if (file < 0 && errno == EEXIST) {
            made = false;
            file = open(kLockFileName, O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (file < 0 && errno == ENOENT) {
                continue;  // removed by the last call out meanwhile
            }
        }
        if (file < 0) {
            return -1;
        }
        struct stat info {};
        if (fstat(file, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 0) {
            close(file);
            continue;  // removed by the last call out just after it was opened
        }
        bool own = S_ISREG(info.st_mode) && info.st_uid == geteuid() && info.st_nlink == 1;
        // A file this call made has no more than owner rights, fewer where
        // the umask took some.
        if (own && made && (info.st_mode & 07777) != (S_IRUSR | S_IWUSR)) {
            own = fchmod(file, S_IRUSR | S_IWUSR) == 0;
        } else if (own) {
            own = (info.st_mode & 07777) == (S_IRUSR | S_IWUSR);
        }
        if (!own) {
            if (made) {
                unlink(kLockFileName);
            }
            close(file);
            return -1;
        }
        return file;
    }
}

}  // namespace

bool CallLock::TakePlace(Clock::time_point deadline)
{
    for (;;) {
        bool made = false;
        file_ = OpenLockFile(made);
        if (file_ < 0) {
            return false;
        }
        const off_t end = write(file_, "", 1) == 1 ? lseek(file_, 0, SEEK_CUR) : -1;
        if (end <= 0) {
            // No room for one byte: a file this call made goes again.
            if (made) {
                unlink(kLockFileName);
            }
            LeavePlace();
            return false;
        }
        place_ = end - 1;
        // Refused only while the last call out holds every place, just
        // before it removes the file: the name then leads to a new one.
        if (TryLock(file_, place_, 1)) {
            return true;
        }
        LeavePlace();
        if (Clock::now() >= deadline) {
            return false;
        }
        sched_yield();
    }
}

void CallLock::LeavePlace()
{
    if (file_ >= 0) {
        // Unlocked before the close: a process forked meanwhile shares the
        // open file, and would keep its locks.
        struct flock all = Range(F_UNLCK, 0, 0);
        fcntl(file_, F_OFD_SETLK, &all);
        close(file_);
        file_ = -1;
    }
}

CallLock::CallLock()
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kCallLockTimeoutMs);
    std::unique_lock<std::mutex> queue(queueMutex);
    const uint64_t ticket = nextTicket++;
    // The place in the folder's queue is taken together with the ticket, so
    // that both queues keep the same order of arrival.
    const bool placed = TakePlace(deadline);
    if (!placed || !turnPassed.wait_until(queue, deadline, [ticket] { return serving == ticket; })) {
        if (serving == ticket) {
            PassTurn();
        } else {
            abandoned.insert(ticket);
        }
        queue.unlock();
        LeavePlace();
        return;
    }
    queue.unlock();
    inProcessTurn_ = true;
    // Then the calls ahead of this one in the folder. A place on a file that
    // the last call out removed meanwhile is taken again on the file now at
    // the name.
    for (;;) {
        if (place_ != 0 && !LockRange(file_, 0, place_, deadline)) {
            LeavePlace();
            return;
        }
        if (StillAtTheName(file_)) {
            held_ = true;
            return;
        }
        LeavePlace();
        if (!TakePlace(deadline)) {
            return;
        }
    }
}

CallLock::~CallLock()
{
    // The last call out, with no call waiting behind it, takes every place
    // (so that no call can queue on the file any more) and removes the file;
    // where files cannot be removed (an append-only folder), it empties it.
    if (held_ && TryLock(file_, 0, 0) && StillAtTheName(file_) && unlink(kLockFileName) != 0) {
        (void)ftruncate(file_, 0);
    }
    LeavePlace();
    if (inProcessTurn_) {
        const std::lock_guard<std::mutex> queue(queueMutex);
        PassTurn();
    }
}

#endif
