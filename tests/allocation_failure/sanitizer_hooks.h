// The allocation-failure plan (failure_plan.h) carried out inside the
// program, for builds with AddressSanitizer; see sanitizer_hooks.cpp.
#pragma once

// Hands libcrypto the failing allocator; false when libcrypto had already
// allocated (then only C++ allocations can fail).
bool InstallAllocationFailureHooks();
