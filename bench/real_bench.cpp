// Whole calls of both conversions with the real tool runner, beside the
// OpenSSL command line doing the same conversions as processes.
#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "trn46ce.h"

namespace {

void DerToPem(benchmark::State& state, const std::string& file)
{
    const std::string der = ReadBytes(BenchData(file));
    std::vector<unsigned char> pem(QVIKE_MAX_BYTES);
    for (auto _ : state) {
        int32_t length = 0;
        const int32_t result = QVIKE_DerToPem(reinterpret_cast<const unsigned char*>(der.data()),
                                              static_cast<int32_t>(der.size()), pem.data(), &length);
        if (result != QVIKE_OK || length <= 0) {
            state.SkipWithError("conversion failed");
            break;
        }
    }
    state.counters["input_bytes"] = static_cast<double>(der.size());
}

void Pkcs12(benchmark::State& state, const std::string& file, bool withPassword)
{
    const std::string bundle = ReadBytes(BenchData(file));
    const std::string password = withPassword ? ReadBytes(BenchData("password.txt")) : std::string();
    std::vector<unsigned char> certs(QVIKE_MAX_BYTES);
    std::vector<unsigned char> full(QVIKE_MAX_BYTES);
    for (auto _ : state) {
        int32_t certsLength = 0;
        int32_t fullLength = 0;
        const int32_t result = QVIKE_Pkcs12(
            reinterpret_cast<const unsigned char*>(bundle.data()), static_cast<int32_t>(bundle.size()),
            reinterpret_cast<const unsigned char*>(password.data()), static_cast<int32_t>(password.size()),
            certs.data(), &certsLength, full.data(), &fullLength);
        if (result != QVIKE_OK || certsLength <= 0 || fullLength <= 0) {
            state.SkipWithError("split failed");
            break;
        }
    }
}

// What a user runs instead: the command line, one process per conversion.
void CommandLineX509(benchmark::State& state, const std::string& file)
{
    for (auto _ : state) {
        if (RunProcess({"openssl", "x509", "-inform", "DER", "-in", BenchData(file), "-out", "cli.pem"}) != 0) {
            state.SkipWithError("openssl x509 failed");
            break;
        }
    }
}

// The two runs the library makes, as processes.
void CommandLinePkcs12(benchmark::State& state, const std::string& file)
{
    const std::string passin = "file:" + BenchData("password.txt");
    const std::string passout = "pass:" + ReadBytes(BenchData("password.txt"));
    for (auto _ : state) {
        const bool done =
            RunProcess({"openssl", "pkcs12", "-nokeys", "-in", BenchData(file), "-out", "cli1.pem", "-passin",
                        passin, "-passout", passout}) == 0 &&
            RunProcess({"openssl", "pkcs12", "-in", BenchData(file), "-out", "cli2.pem", "-passin", passin,
                        "-passout", passout}) == 0;
        if (!done) {
            state.SkipWithError("openssl pkcs12 failed");
            break;
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    for (const char* size : {"1k", "2k", "4k", "6k", "8k"}) {
        benchmark::RegisterBenchmark((std::string("DerToPem/real/") + size).c_str(), DerToPem,
                                     std::string("der-") + size + ".der");
    }
    for (int certificates = 1; certificates <= 5; ++certificates) {
        benchmark::RegisterBenchmark(("Pkcs12/real/modern-" + std::to_string(certificates)).c_str(), Pkcs12,
                                     "modern-" + std::to_string(certificates) + ".p12", true);
    }
    benchmark::RegisterBenchmark("Pkcs12/real/modern-nopass", Pkcs12, "modern-nopass.p12", false);
    benchmark::RegisterBenchmark("Pkcs12/real/legacy", Pkcs12, "legacy.p12", true);
    benchmark::RegisterBenchmark("DerToPem/openssl-cli/1k", CommandLineX509, "der-1k.der");
    benchmark::RegisterBenchmark("DerToPem/openssl-cli/8k", CommandLineX509, "der-8k.der");
    benchmark::RegisterBenchmark("Pkcs12/openssl-cli/modern-1", CommandLinePkcs12, "modern-1.p12");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
