#include "call_lock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The threads of this process take tickets and wait for their turn in that
// order. A thread whose wait runs out leaves its ticket behind, and the
// turn passes over it. The ticket served is changed under the mutex and may
// be read without it.
std::mutex queueMutex;
// A sleeping thread waits on the condition of its ticket, so that a turn
// passed on wakes the threads whose turn it is and who are next, not all.
constexpr uint64_t kConditions = 16;
std::condition_variable turnPassed[kConditions];
uint64_t nextTicket = 0;
std::atomic<uint64_t> serving {0};
std::set<uint64_t> abandoned;

// Passes the turn on to the next ticket that still waits.
void PassTurn()
{
    uint64_t next = serving.load() + 1;
    while (abandoned.erase(next) != 0) {
        ++next;
    }
    serving.store(next);
    turnPassed[next % kConditions].notify_all();
    turnPassed[(next + 1) % kConditions].notify_all();
}

// The call next in line, whose turn comes when the call at work ends, looks
// for that end again and again rather than sleeping until it is woken: a
// sleeping thread is woken tens of microseconds after the turn is given up,
// often more than the whole call it then makes. It looks for at most this
// long, about a slow call's time, and then sleeps.
constexpr auto kMostWatching = std::chrono::milliseconds(5);

// Whether done() came true before the deadline and within kMostWatching.
template <typename Done>
bool Watch(Done done, Clock::time_point deadline)
{
    const Clock::time_point end = std::min(deadline, Clock::now() + kMostWatching);
    while (!done()) {
        if (Clock::now() >= end) {
            return false;
        }
        sched_yield();
    }
    return true;
}

// The lock file's bytes count the tickets taken: every call appends one
// (O_APPEND: the system gives each writer its own end), and the offset of
// its byte is its ticket and its place, locked with an open file description
// lock (F_OFD_SETLK) for as long as the call waits or works. A call's turn
// comes when it can lock every place before its own: each call ahead of it
// has gone, or died and so lost its locks; it then lets go of them again,
// since no call takes a place that early any more. So turns go in ticket
// order between processes too, and a holder that dies frees the queue at
// once.
struct flock Range(short type, off_t start, off_t length)
{
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = length;  // 0: to the end of every file there will be
    return range;
}

// Every call also locks a second byte for as long as it holds its place,
// this far past its place, beyond any ticket there will be: the call two
// behind it sleeps on that byte, not on the place, so that it never holds,
// even for a moment, a place that the call just behind is trying to lock.
constexpr off_t kSignals = off_t(1) << 40;

bool TryLock(int file, off_t start, off_t length)
{
    struct flock range = Range(F_WRLCK, start, length);
    return fcntl(file, F_OFD_SETLK, &range) == 0;
}

void Unlock(int file, off_t start, off_t length)
{
    struct flock range = Range(F_UNLCK, start, length);
    fcntl(file, F_OFD_SETLK, &range);
}

// Whether a range that was waited for stays locked, or is let go of at once:
// a call that only waits for a place to come free must not keep it from
// the call just ahead of it even for the moment its own thread takes to
// wake up.
enum class Got { Kept, LetGo };

// A helper thread's blocking wait for a range of the lock file.
struct RangeWait {
    RangeWait(int lockFile, off_t start, off_t length, Got gotten)
        : file(lockFile), range(Range(F_WRLCK, start, length)), got(gotten)
    {
    }
    int file;
    struct flock range;
    Got got;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool locked = false;
};

void* WaitForRange(void* argument)
{
    RangeWait& wait = *static_cast<RangeWait*>(argument);
    const bool locked = fcntl(wait.file, F_OFD_SETLKW, &wait.range) == 0;
    if (locked && wait.got == Got::LetGo) {
        Unlock(wait.file, wait.range.l_start, wait.range.l_len);
    }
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
bool LockRange(int file, off_t start, off_t length, Clock::time_point deadline, Got got = Got::Kept)
{
    if (TryLock(file, start, length)) {
        if (got == Got::LetGo) {
            Unlock(file, start, length);
        }
        return true;
    }
    if (errno != EAGAIN && errno != EACCES) {
        return false;
    }
    RangeWait wait(file, start, length, got);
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
        PauseAtLockStep(LockStep::BeforeTicket);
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
        // before it removes the file: the name then leads to a new one. Got
        // just after it did (this call opened the file before it was removed,
        // and wrote its ticket after), the place is on a file that nobody
        // else queues on: it is taken again on the file at the name, now,
        // before the calls of this process that came later take theirs there
        // and one of them waits for this call while this call waits for it.
        if (TryLock(file_, place_, 1) && StillAtTheName(file_)) {
            // Not had only while a call behind this one looks at it; that
            // call then watches a little earlier than it needs to.
            (void)TryLock(file_, kSignals + place_, 1);
            return true;
        }
        LeavePlace();
        if (Clock::now() >= deadline) {
            return false;
        }
        sched_yield();
    }
}

bool CallLock::WaitForCallsAhead(Clock::time_point deadline)
{
    if (place_ == 0) {
        return true;
    }
    // Until the call two ahead of this one has gone, sleeping on its second
    // byte, let go of at once. Only this call waits for that byte, so each
    // call that ends wakes one sleeping call. The wait only tells when to
    // start watching: where it fails (a file system that locks no byte that
    // far), the call watches at once, and sleeps when the watch runs out.
    if (place_ > 1) {
        (void)LockRange(file_, kSignals + place_ - 2, 1, deadline, Got::LetGo);
    }
    // Then the call ahead, at work by now or about to be, is watched for
    // its end. Every place before this call's is locked at once or not at
    // all, so that no call takes one that a call ahead of it still needs.
    bool failed = false;
    const auto free = [this, &failed] {
        if (TryLock(file_, 0, place_)) {
            return true;
        }
        failed = errno != EAGAIN && errno != EACCES;
        return failed;
    };
    // They stay locked until the call leaves: nobody takes a place before
    // this call's any more, so holding them costs nobody a turn, and letting
    // go of them here would wait on the system's lock of the file's ranges
    // while the call ahead, leaving, holds it to wake a sleeping call.
    return Watch(free, deadline) ? !failed : LockRange(file_, 0, place_, deadline);
}

void CallLock::LeavePlace()
{
    if (file_ >= 0) {
        // Unlocked before the close: a process forked meanwhile shares the
        // open file, and would keep its locks. The places first, which the
        // call next in line watches, so that its turn starts at once; then
        // the second byte, whose release wakes the call two behind, which
        // has a whole call's time to come to watch. Let go of together, the
        // turn would start only once that sleeper is woken: with several
        // processes in line, most of the handoff.
        Unlock(file_, 0, kSignals);
        Unlock(file_, 0, 0);
        close(file_);
        file_ = -1;
    }
}

CallLock::CallLock()
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(CallLockTimeoutMs());
    std::unique_lock<std::mutex> queue(queueMutex);
    const uint64_t ticket = nextTicket++;
    // The place in the folder's queue is taken together with the ticket, so
    // that both queues keep the same order of arrival.
    const bool placed = TakePlace(deadline);
    // The thread next in line watches for its turn, the others sleep until
    // they are next; it takes the mutex again only when the watch runs out.
    bool turn = false;
    bool watched = false;
    while (placed) {
        if (serving == ticket) {
            turn = true;
            break;
        }
        if (!watched && ticket - serving == 1) {
            watched = true;
            queue.unlock();
            if (Watch([ticket] { return serving == ticket; }, deadline)) {
                turn = true;
                break;
            }
            queue.lock();
            continue;
        }
        const auto woken = [ticket, watched] { return serving == ticket || (!watched && ticket - serving == 1); };
        if (!turnPassed[ticket % kConditions].wait_until(queue, deadline, woken)) {
            break;
        }
    }
    if (!turn) {
        if (serving == ticket) {
            PassTurn();
        } else {
            abandoned.insert(ticket);
        }
        queue.unlock();
        LeavePlace();
        return;
    }
    if (queue.owns_lock()) {
        queue.unlock();
    }
    inProcessTurn_ = true;
    // Then the calls ahead of this one in the folder. The file cannot be
    // removed while this call holds its place there; one that was replaced
    // all the same (by a process of the account's that removed it) is left
    // for the file now at the name.
    for (;;) {
        if (!WaitForCallsAhead(deadline)) {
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
