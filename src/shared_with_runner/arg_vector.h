// The argument vector that TRN46CE hands to its tool runner.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Twelve text pointers; every slot after the last entry is null. Entry 0 is
// "openssl.exe", entry 1 the OpenSSL command, then options and their values.
constexpr std::size_t kVectorSlots = 12;
using ArgVector = std::array<const char*, kVectorSlots>;

// The number of filled entries: the index of the first null slot.
constexpr int32_t CountEntries(const ArgVector& vector)
{
    int32_t count = 0;
    while (static_cast<std::size_t>(count) < vector.size() && vector[count] != nullptr) {
        ++count;
    }
    return count;
}
