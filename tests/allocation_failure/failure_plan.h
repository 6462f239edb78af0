// Which allocations fail: the plan that the allocation-failure shim and the
// in-process hooks of the sanitizer build both follow.
//
// Allocations are counted from a mark (every thread's), and the Nth after
// the mark fails, alone or with every later one. How to drive it:
//
//   TRN46_FAIL_ALLOC=N          the Nth allocation after the mark fails (1
//                               is the first); unset or 0: none fails, the
//                               allocations are only counted.
//   TRN46_FAIL_ALLOC_MODE=from  every allocation from the Nth on fails;
//                               "once" (the default) fails the Nth alone.
//   TRN46_FAIL_ALLOC_START=load the mark is set when the shim is loaded, for
//                               programs that never call trn46_alloc_mark
//                               (a front end run with LD_PRELOAD); otherwise
//                               nothing is counted before the first mark.
//   TRN46_ALLOC_REPORT=FILE     at exit, "counted C failed F" is written to
//                               FILE: how many allocations were counted
//                               since the last mark, how many failed (the
//                               file is removed at load: none after an abort).
//
// A program that knows the shim finds these functions with
// dlsym(RTLD_DEFAULT, ...) or links the shim, and may set the plan itself.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Counting (and failing) starts anew from here.
void trn46_alloc_mark(void);
// Nothing is counted or failed from here until the next mark.
void trn46_alloc_stop(void);
// Replaces the plan of the environment: the Nth allocation after the mark
// fails (0: none), and with fromOnward every later one too.
void trn46_alloc_plan(long n, int fromOnward);
// Allocations counted, and failed, since the mark.
long trn46_alloc_counted(void);
long trn46_alloc_failed(void);

// For the hooks: counts one allocation and tells whether it is to fail.
int trn46_alloc_should_fail(void);

#ifdef __cplusplus
}
#endif
