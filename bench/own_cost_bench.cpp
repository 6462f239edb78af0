// The library's own cost: both conversions with a tool runner that only
// copies a fixed output into place, beside a floor loop that makes exactly
// the same file operations directly with stdio.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "call_lock.h"
#include "tool_runner.h"
#include "trn46ce.h"

namespace {

// A typical PEM certificate text: what the runner puts into place.
std::string fixedOutput;

void WriteWhole(const char* name, const std::string& bytes)
{
    std::FILE* file = std::fopen(name, "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

// Every call first clears all six names, in case a killed call left them.
void RemoveAllNames()
{
    for (const char* name : {"TRN46SL.err", "TRN46CE0.tmp", "TRN46CEP.tmp", "TRN46CEQ.tmp", "TRN46CE1.tmp",
                             "TRN46CE2.tmp"}) {
        std::remove(name);
    }
}

void ReadWhole(const char* name, std::vector<unsigned char>& buffer)
{
    std::FILE* file = std::fopen(name, "rb");
    std::fread(buffer.data(), 1, buffer.size(), file);
    std::fclose(file);
}

}  // namespace

// The stand-in runner: writes the fixed output to the file after "-out".
extern "C" int32_t TRN46_CALL TRN46SL_RunTool(int32_t count, const char* const* vector)
{
    for (int32_t i = 1; i + 1 < count; ++i) {
        if (std::strcmp(vector[i], "-out") == 0) {
            WriteWhole(vector[i + 1], fixedOutput);
            return 0;
        }
    }
    return 1;
}

namespace {

const std::string der(900, '\x30');
const std::string bundle(2300, '\x30');
const std::string password = "Bench-Password-1";

void LibraryDerToPem(benchmark::State& state)
{
    std::vector<unsigned char> pem(QVIKE_MAX_BYTES);
    for (auto _ : state) {
        int32_t length = 0;
        QVIKE_DerToPem(reinterpret_cast<const unsigned char*>(der.data()), static_cast<int32_t>(der.size()),
                       pem.data(), &length);
        benchmark::DoNotOptimize(length);
    }
}

// The same file operations as one DER-to-PEM call, straight with stdio.
void FloorDerToPem(benchmark::State& state)
{
    std::vector<unsigned char> pem(QVIKE_MAX_BYTES);
    for (auto _ : state) {
        RemoveAllNames();
        WriteWhole("TRN46CE0.tmp", der);
        std::fclose(std::fopen("TRN46SL.err", "wb"));
        WriteWhole("TRN46CE1.tmp", fixedOutput);
        ReadWhole("TRN46CE1.tmp", pem);
        std::remove("TRN46SL.err");
        std::remove("TRN46CE0.tmp");
        std::remove("TRN46CE1.tmp");
        benchmark::DoNotOptimize(pem.data());
    }
}

// What serialising one call costs: joining and leaving both queues, with no
// other call waiting (the lock file made, a byte appended and locked, the
// file removed).
void CallLockAlone(benchmark::State& state)
{
    for (auto _ : state) {
        const CallLock lock;
        benchmark::DoNotOptimize(lock.held());
    }
}

void LibraryPkcs12(benchmark::State& state)
{
    std::vector<unsigned char> certs(QVIKE_MAX_BYTES);
    std::vector<unsigned char> full(QVIKE_MAX_BYTES);
    for (auto _ : state) {
        int32_t certsLength = 0;
        int32_t fullLength = 0;
        QVIKE_Pkcs12(reinterpret_cast<const unsigned char*>(bundle.data()), static_cast<int32_t>(bundle.size()),
                     reinterpret_cast<const unsigned char*>(password.data()), static_cast<int32_t>(password.size()),
                     certs.data(), &certsLength, full.data(), &fullLength);
        benchmark::DoNotOptimize(fullLength);
    }
}

// The same file operations as one PKCS#12 call with a password.
void FloorPkcs12(benchmark::State& state)
{
    std::vector<unsigned char> certs(QVIKE_MAX_BYTES);
    std::vector<unsigned char> full(QVIKE_MAX_BYTES);
    for (auto _ : state) {
        RemoveAllNames();
        WriteWhole("TRN46CE0.tmp", bundle);
        WriteWhole("TRN46CEP.tmp", password);
        WriteWhole("TRN46CEQ.tmp", password);
        std::fclose(std::fopen("TRN46SL.err", "wb"));
        WriteWhole("TRN46CE1.tmp", fixedOutput);
        std::fclose(std::fopen("TRN46SL.err", "wb"));
        WriteWhole("TRN46CE2.tmp", fixedOutput);
        ReadWhole("TRN46CE1.tmp", certs);
        ReadWhole("TRN46CE2.tmp", full);
        RemoveAllNames();
        benchmark::DoNotOptimize(full.data());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    fixedOutput = ReadBytes(BenchData("der-1k.pem"));
    benchmark::RegisterBenchmark("DerToPem/own-cost/library", LibraryDerToPem);
    benchmark::RegisterBenchmark("DerToPem/own-cost/stdio-floor", FloorDerToPem);
    benchmark::RegisterBenchmark("DerToPem/own-cost/call-lock", CallLockAlone);
    benchmark::RegisterBenchmark("Pkcs12/own-cost/library", LibraryPkcs12);
    benchmark::RegisterBenchmark("Pkcs12/own-cost/stdio-floor", FloorPkcs12);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
