// The allocation-failure shim: a library that stands in for malloc, calloc
// and realloc (LD_PRELOAD it, or link it before the C library) and fails
// the allocations that failure_plan.h's plan names, with ENOMEM, as an
// exhausted heap does. Whatever allocates through these fails with them:
// libcrypto, the C library's own streams, and C++'s operator new, which
// then throws std::bad_alloc. A realloc to size 0 frees, and is not counted.
//
// For example, the 12th allocation of a front end's run, counted from its
// start:
//   TRN46_FAIL_ALLOC=12 TRN46_FAIL_ALLOC_START=load
//     LD_PRELOAD=.../libtrn46_alloc_shim.so trn46ce der2pem cert.der
// (one command line, the variables before the program).
#include <errno.h>
#include <stddef.h>

#include "failure_plan.h"

// The C library's own allocator, beneath the names this library takes.
extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);

#define TRN46_VISIBLE __attribute__((visibility("default")))

TRN46_VISIBLE void* malloc(size_t size)
{
    if (trn46_alloc_should_fail()) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(size);
}

TRN46_VISIBLE void* calloc(size_t count, size_t size)
{
    if (trn46_alloc_should_fail()) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_calloc(count, size);
}

TRN46_VISIBLE void* realloc(void* block, size_t size)
{
    if (size != 0 && trn46_alloc_should_fail()) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_realloc(block, size);
}
