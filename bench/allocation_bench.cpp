// Allocations per call of the Ex exports: every malloc, calloc, realloc and
// aligned allocation the process makes (libcrypto's, the C++ runtime's and
// the library's own) is counted on its way to the C library's allocator.
// Prints one table: for each input, the allocations of one call (the mean
// of many, after a first call that set everything up) and the bytes asked
// for.
//   allocation_bench [CALLS]
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "trn46ce.h"

// glibc's own entries, under the public names that this program takes over.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

std::atomic<long> allocations {0};
std::atomic<long> bytesAsked {0};

void Count(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    bytesAsked.fetch_add(static_cast<long>(size), std::memory_order_relaxed);
}

}  // namespace

extern "C" {
void* malloc(std::size_t size)
{
    Count(size);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size)
{
    Count(count * size);
    return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size)
{
    Count(size);
    return __libc_realloc(block, size);
}
void* memalign(std::size_t alignment, std::size_t size)
{
    Count(size);
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    return memalign(alignment, size);
}
int posix_memalign(void** block, std::size_t alignment, std::size_t size)
{
    *block = memalign(alignment, size);
    return *block != nullptr ? 0 : 12;  // ENOMEM
}
void free(void* block)
{
    __libc_free(block);
}
}

namespace {

std::vector<char> first(1 << 20);
std::vector<char> second(1 << 20);

bool DerToPemEx(const std::string& der)
{
    int32_t length = 0;
    return QVIKE_DerToPemEx(reinterpret_cast<const uint8_t*>(der.data()), static_cast<int32_t>(der.size()),
                            first.data(), static_cast<int32_t>(first.size()), &length) == QVIKE_OK;
}

bool Pkcs12Ex(const std::string& bundle, const std::string& password)
{
    int32_t certsLength = 0;
    int32_t fullLength = 0;
    return QVIKE_Pkcs12Ex(reinterpret_cast<const uint8_t*>(bundle.data()), static_cast<int32_t>(bundle.size()),
                          password.data(), static_cast<int32_t>(password.size()), first.data(),
                          static_cast<int32_t>(first.size()), &certsLength, second.data(),
                          static_cast<int32_t>(second.size()), &fullLength) == QVIKE_OK;
}

}  // namespace

int main(int argc, char** argv)
{
    const long calls = argc > 1 ? std::atol(argv[1]) : 1000;
    const std::string password = ReadBytes(BenchData("password.txt"));
    struct Input {
        std::string name;
        std::string bytes;
        bool bundle;
    };
    std::vector<Input> inputs;
    for (const char* size : {"0.5k", "1k", "2k", "8k", "64k"}) {
        inputs.push_back({std::string("DerToPemEx/") + size, ReadBytes(BenchData(std::string("der-") + size + ".der")),
                          false});
    }
    for (const char* bundle : {"modern-1", "legacy"}) {
        inputs.push_back({std::string("Pkcs12Ex/") + bundle, ReadBytes(BenchData(std::string(bundle) + ".p12")),
                          true});
    }
    std::printf("%-22s %16s %16s\n", "call", "allocations/call", "bytes/call");
    for (const Input& input : inputs) {
        const auto call = [&] { return input.bundle ? Pkcs12Ex(input.bytes, password) : DerToPemEx(input.bytes); };
        if (input.bytes.empty() || !call()) {  // everything set up before the count
            std::fprintf(stderr, "allocation_bench: %s failed\n", input.name.c_str());
            return 1;
        }
        const long made = input.bundle ? calls / 20 + 1 : calls;
        const long allocationsBefore = allocations.load();
        const long bytesBefore = bytesAsked.load();
        for (long i = 0; i < made; ++i) {
            call();
        }
        std::printf("%-22s %16.1f %16.0f\n", input.name.c_str(),
                    static_cast<double>(allocations.load() - allocationsBefore) / static_cast<double>(made),
                    static_cast<double>(bytesAsked.load() - bytesBefore) / static_cast<double>(made));
    }
    return 0;
}
