// The plan of failures: counters shared by every thread, set from the
// environment once and by the program at will. Nothing here allocates.
#include "failure_plan.h"

#include <fcntl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define TRN46_VISIBLE __attribute__((visibility("default")))

static atomic_int counting;
static atomic_long counted;
static atomic_long failed;
static atomic_long failAt;
static atomic_int failFromOnward;

__attribute__((constructor)) static void ReadPlan(void)
{
    const char* at = getenv("TRN46_FAIL_ALLOC");
    const char* mode = getenv("TRN46_FAIL_ALLOC_MODE");
    const char* start = getenv("TRN46_FAIL_ALLOC_START");
    atomic_store(&failAt, at != NULL ? atol(at) : 0);
    atomic_store(&failFromOnward, mode != NULL && strcmp(mode, "from") == 0);
    // A report left by an earlier run must not pass for this one's, when
    // this one ends without its exit handlers (an abort).
    const char* report = getenv("TRN46_ALLOC_REPORT");
    if (report != NULL) {
        unlink(report);
    }
    if (start != NULL && strcmp(start, "load") == 0) {
        trn46_alloc_mark();
    }
}

__attribute__((destructor)) static void WriteReport(void)
{
    const char* path = getenv("TRN46_ALLOC_REPORT");
    if (path == NULL) {
        return;
    }
    char line[64];
    const int length = snprintf(line, sizeof line, "counted %ld failed %ld\n", atomic_load(&counted),
                                atomic_load(&failed));
    const int file = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file >= 0) {
        if (length > 0 && write(file, line, (size_t)length) < 0) {
            /* nothing to be done at exit */
        }
        close(file);
    }
}

TRN46_VISIBLE void trn46_alloc_mark(void)
{
    atomic_store(&counting, 0);
    atomic_store(&counted, 0);
    atomic_store(&failed, 0);
    atomic_store(&counting, 1);
}

TRN46_VISIBLE void trn46_alloc_stop(void)
{
    atomic_store(&counting, 0);
}

TRN46_VISIBLE void trn46_alloc_plan(long n, int fromOnward)
{
    atomic_store(&failAt, n);
    atomic_store(&failFromOnward, fromOnward != 0);
}

TRN46_VISIBLE long trn46_alloc_counted(void)
{
    return atomic_load(&counted);
}

TRN46_VISIBLE long trn46_alloc_failed(void)
{
    return atomic_load(&failed);
}

TRN46_VISIBLE int trn46_alloc_should_fail(void)
{
    if (!atomic_load(&counting)) {
        return 0;
    }
    const long number = atomic_fetch_add(&counted, 1) + 1;
    const long at = atomic_load(&failAt);
    const int fails = at > 0 && (number == at || (atomic_load(&failFromOnward) && number > at));
    if (fails) {
        atomic_fetch_add(&failed, 1);
    }
    return fails;
}
