// Storage of each calling thread's own, for the runner's few per-thread
// values. The native runner is often loaded when a program runs (dlopen, by
// a host or by TRN46CE's users); glibc then makes a thread's share of such a
// library's thread storage when the thread first touches it, and ends the
// whole process when it has no memory for it. Storage of the initial-exec
// kind is set aside with the thread itself, so a call that runs short of
// memory never needs any.
#pragma once

#if defined(_WIN32)
#  define TRN46_THREAD_LOCAL thread_local
#else
#  define TRN46_THREAD_LOCAL thread_local __attribute__((tls_model("initial-exec")))
#endif
