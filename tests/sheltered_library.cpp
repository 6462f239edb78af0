// A stand-in for libTRN46CE.so.1 that passes each call on to the real
// library (loaded by its full path) with the allocation-failure shim's plan
// set aside for the length of the call: beside it, only the allocations of
// the program that calls it fail. The allocations of the calls are passed
// over: TRN46_FAIL_ALLOC=N fails the program's own Nth, and at exit the
// number passed over is written to the file $TRN46_SHELTERED_REPORT
// ("skipped S").
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>

#include "trn46ce.h"

namespace {

void* RealEntry(const char* name)
{
    static void* const library = dlopen(REAL_TRN46CE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    return library != nullptr ? dlsym(library, name) : nullptr;
}

long skipped = 0;  // allocations of the calls so far

template <typename Function>
Function ShimFunction(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

// Sets the plan to fail nothing, or to the plan of the environment moved on
// past the allocations of the calls.
void SetPlan(bool failing)
{
    const auto plan = ShimFunction<void (*)(long, int)>("trn46_alloc_plan");
    const char* at = std::getenv("TRN46_FAIL_ALLOC");
    const char* mode = std::getenv("TRN46_FAIL_ALLOC_MODE");
    if (plan != nullptr) {
        plan(failing && at != nullptr && std::atol(at) > 0 ? std::atol(at) + skipped : 0,
             mode != nullptr && std::strcmp(mode, "from") == 0);
    }
}

long Counted()
{
    const auto counted = ShimFunction<long (*)()>("trn46_alloc_counted");
    return counted != nullptr ? counted() : 0;
}

template <typename Entry, typename... Arguments>
int32_t Sheltered(const char* name, Arguments... arguments)
{
    SetPlan(false);
    const long before = Counted();
    const auto entry = reinterpret_cast<Entry>(RealEntry(name));
    const int32_t result = entry != nullptr ? entry(arguments...) : QVIKE_RUNNER_MISSING;
    skipped += Counted() - before;
    SetPlan(true);
    return result;
}

__attribute__((destructor)) void WriteReport()
{
    const char* path = std::getenv("TRN46_SHELTERED_REPORT");
    if (std::FILE* report = path != nullptr ? std::fopen(path, "w") : nullptr) {
        std::fprintf(report, "skipped %ld\n", skipped);
        std::fclose(report);
    }
}

}  // namespace

extern "C" {

TRN46CE_API int32_t QVIKE_DerToPem(const unsigned char* input, int32_t inputLength, unsigned char* output,
                                   int32_t* outputLength)
{
    return Sheltered<decltype(&QVIKE_DerToPem)>("QVIKE_DerToPem", input, inputLength, output, outputLength);
}

TRN46CE_API int32_t QVIKE_Pkcs12(const unsigned char* bundle, int32_t bundleLength, const unsigned char* password,
                                 int32_t passwordLength, unsigned char* certificates, int32_t* certificatesLength,
                                 unsigned char* full, int32_t* fullLength)
{
    return Sheltered<decltype(&QVIKE_Pkcs12)>("QVIKE_Pkcs12", bundle, bundleLength, password, passwordLength,
                                              certificates, certificatesLength, full, fullLength);
}

TRN46CE_API int32_t QVIKE_DerToPemEx(const uint8_t* input, int32_t inputLength, char* output, int32_t outputCapacity,
                                     int32_t* outputLength)
{
    return Sheltered<decltype(&QVIKE_DerToPemEx)>("QVIKE_DerToPemEx", input, inputLength, output, outputCapacity,
                                                  outputLength);
}

TRN46CE_API int32_t QVIKE_Pkcs12Ex(const uint8_t* bundle, int32_t bundleLength, const char* password,
                                   int32_t passwordLength, char* certificates, int32_t certificatesCapacity,
                                   int32_t* certificatesLength, char* full, int32_t fullCapacity, int32_t* fullLength)
{
    return Sheltered<decltype(&QVIKE_Pkcs12Ex)>("QVIKE_Pkcs12Ex", bundle, bundleLength, password, passwordLength,
                                                certificates, certificatesCapacity, certificatesLength, full,
                                                fullCapacity, fullLength);
}

}  // extern "C"
