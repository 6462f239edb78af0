// The plan of failure_plan.h where the shim cannot stand: under
// AddressSanitizer, whose runtime takes malloc for itself. libcrypto is failed
// through its own allocator hooks and C++ through a replaced operator new
// (both still allocate from the sanitizer's heap, so leaks and misuse are
// seen). The C library's own allocations (its streams) are not failed here.
//
// The hooks go in before any library's own start (the native runner starts
// libcrypto when it is loaded): from the program's pre-initialisation, which
// runs before every shared library's; InstallAllocationFailureHooks then
// says whether that took.
#include "sanitizer_hooks.h"

#include <cerrno>
#include <cstdlib>
#include <new>

#include <openssl/crypto.h>

#include "failure_plan.h"

namespace {

// A failed allocation sets errno to ENOMEM, as the C library's does.
void* Failed()
{
    errno = ENOMEM;
    return nullptr;
}

void* FailingMalloc(std::size_t size, const char*, int)
{
    return trn46_alloc_should_fail() ? Failed() : std::malloc(size);
}

void* FailingRealloc(void* block, std::size_t size, const char*, int)
{
    return size != 0 && trn46_alloc_should_fail() ? Failed() : std::realloc(block, size);
}

void PlainFree(void* block, const char*, int)
{
    std::free(block);
}

void* NewOrNull(std::size_t size)
{
    return trn46_alloc_should_fail() ? Failed() : std::malloc(size != 0 ? size : 1);
}

void* NewOrThrow(std::size_t size)
{
    void* block = NewOrNull(size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

}  // namespace

namespace {

bool installed = false;

void InstallBeforeTheLibraries()
{
    installed = CRYPTO_set_mem_functions(FailingMalloc, FailingRealloc, PlainFree) == 1;
}

__attribute__((section(".preinit_array"), used)) void (*const installBeforeTheLibraries)() =
    InstallBeforeTheLibraries;

}  // namespace

bool InstallAllocationFailureHooks()
{
    return installed || CRYPTO_set_mem_functions(FailingMalloc, FailingRealloc, PlainFree) == 1;
}

void* operator new(std::size_t size)
{
    return NewOrThrow(size);
}

void* operator new[](std::size_t size)
{
    return NewOrThrow(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return NewOrNull(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return NewOrNull(size);
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete[](void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}
