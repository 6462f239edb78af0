// Words of each calling thread's own, for the runner's few per-thread
// values: each is 0 in a thread that has not set it, and nothing is left to
// free when a thread ends. Neither platform's storage asks for memory when a
// thread first touches it, so that a thread's first call short of memory
// cannot end the host:
// - natively, storage of the initial-exec kind, set aside with the thread
//   itself (glibc makes a thread's share of a loaded library's other thread
//   storage when the thread first touches it, and ends the whole process
//   when it has no memory for it);
// - on Windows, slots of the system's thread storage (the compiler's own
//   thread storage there asks the heap for each thread's share on its first
//   touch, and ends the process when the heap has none).
#pragma once

#include <cstdint>

enum class ThreadWord {
    kDiagnosticsDropped,  // the diagnostics lines are dropped (not 0)
    kAllocationFailed,    // memory ran out while they were (not 0)
    kLeasedKeyless,       // the keyless context of the lease the thread holds
    kLastSlot,            // the slot of the context pool the thread used last
    kCount,
};

// Whether the calling thread can keep its words: a Windows thread's slots
// past the system's first 64 live in a block the system makes on the
// thread's first use of one, and that can fail for want of memory. Every
// runner entry asks first, and fails its call when the answer is no; once
// it is yes in a thread, setting that thread's words never fails.
bool HasThreadStorage();

std::uintptr_t ThreadWordValue(ThreadWord word);
void SetThreadWord(ThreadWord word, std::uintptr_t value);
