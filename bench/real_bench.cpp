// Whole calls of both conversions with the real tool runner, in both forms
// (the original exports through their files, the Ex exports in memory),
// beside the OpenSSL command line doing the same conversions as processes
// and a host that does the same work on libcrypto itself. Every benchmark
// counts the key derivations of one call.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>

#include <openssl/kdf.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "libcrypto_host.h"
#include "trn46ce.h"

namespace {

// Runs each conversion in a timed Google Benchmark loop and sets the library's exports against
// libcrypto calls and openssl processes. main registers a benchmark function several times with
// different input files. The in-process ones read their input and make their buffers before the
// loop, so that only the conversion is timed, and hold a DerivationCount across it. That object
// reads this shared counter, which EVP_KDF_derive below raises and nothing resets. A failed
// conversion marks the benchmark as skipped and leaves the loop.
std::atomic<long> derivations {0};

}  // namespace

// Every key derivation of libcrypto (the PKCS#12 key derivation of a MAC or
// a legacy cipher, and PBKDF2) goes through EVP_KDF_derive, also from inside
// libcrypto: this program's definition stands in for it, counts the call and
// hands it on.
extern "C" __attribute__((visibility("default"))) int EVP_KDF_derive(EVP_KDF_CTX* context, unsigned char* key, size_t length, const OSSL_PARAM parameters[])
{
    using Derive = int (*)(EVP_KDF_CTX*, unsigned char*, size_t, const OSSL_PARAM*);
    // RTLD_NEXT starts the search after this program, so it finds libcrypto's function; a plain
    // lookup could find this definition again and recurse without end. The static keeps the
    // address, so the search is made once and not in every timed call.
    static const auto derive = reinterpret_cast<Derive>(dlsym(RTLD_NEXT, "EVP_KDF_derive"));
    // Counted before the call is handed on, so a derivation that fails counts too.
    ++derivations;
    return derive(context, key, length, parameters);
}

namespace {

// Counts the derivations made while the benchmark's loop ran.
class DerivationCount {
public:
    // Google Benchmark may call a function several times with growing iteration counts, and the
    // global counter keeps rising through them, so the value at the start is kept and only the
    // difference is reported.
    explicit DerivationCount(benchmark::State& state) : state_(state), start_(derivations.load()) {}
    // Runs when the benchmark function returns, after the loop and also after a break. The object
    // therefore has to be a named local declared before the loop; as an unnamed temporary it would
    // end at once and report nothing useful.
    ~DerivationCount()
    {
        // Guards the division when no iteration ran. With a start of 12, an end of 42 and 10
        // iterations, the counter shows (42 - 12) / 10 = 3; the casts to double keep a fraction,
        // as in 5 / 2 = 2.5.
        if (state_.iterations() > 0) {
            state_.counters["derivations_per_call"] =
                static_cast<double>(derivations.load() - start_) / static_cast<double>(state_.iterations());
        }
    }

private:
    benchmark::State& state_;
    long start_;
};

void DerToPem(benchmark::State& state, const std::string& file)
{
    const std::string der = ReadBytes(BenchData(file));
    // The export is told no buffer size, so the room has to be the header's maximum and not a
    // guess from the input.
    std::vector<unsigned char> pem(QVIKE_MAX_BYTES);
    const DerivationCount count(state);
    for (auto _ : state) {
        int32_t length = 0;
        const int32_t result = QVIKE_DerToPem(reinterpret_cast<const unsigned char*>(der.data()),
                                              static_cast<int32_t>(der.size()), pem.data(), &length);
        // An OK result with no text counts as a failure too, so an empty output is never timed as
        // a conversion.
        if (result != QVIKE_OK || length <= 0) {
            state.SkipWithError("conversion failed");
            // SkipWithError does not leave a range-for loop by itself; the break does.
            break;
        }
    }
    state.counters["input_bytes"] = static_cast<double>(der.size());
}

void Pkcs12(benchmark::State& state, const std::string& file, bool withPassword)
{
    const std::string bundle = ReadBytes(BenchData(file));
    // The file's bytes are taken as they are, with no trimming: a newline at its end would become
    // part of the password. Without a password the call gets a length of 0.
    const std::string password = withPassword ? ReadBytes(BenchData("password.txt")) : std::string();
    std::vector<unsigned char> certs(QVIKE_MAX_BYTES);
    std::vector<unsigned char> full(QVIKE_MAX_BYTES);
    const DerivationCount count(state);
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

void DerToPemEx(benchmark::State& state, const std::string& file)
{
    const std::string der = ReadBytes(BenchData(file));
    std::vector<char> pem(1 << 20);
    const DerivationCount count(state);
    for (auto _ : state) {
        int32_t length = 0;
        const int32_t result = QVIKE_DerToPemEx(reinterpret_cast<const uint8_t*>(der.data()),
                                                static_cast<int32_t>(der.size()), pem.data(),
                                                static_cast<int32_t>(pem.size()), &length);
        if (result != QVIKE_OK || length <= 0) {
            state.SkipWithError("conversion failed");
            break;
        }
    }
}

void Pkcs12Ex(benchmark::State& state, const std::string& file, bool withPassword, bool withFull)
{
    const std::string bundle = ReadBytes(BenchData(file));
    const std::string password = withPassword ? ReadBytes(BenchData("password.txt")) : std::string();
    std::vector<char> certs(65536);
    std::vector<char> full(65536);
    const DerivationCount count(state);
    for (auto _ : state) {
        int32_t certsLength = 0;
        int32_t fullLength = 0;
        // Buffer, capacity and length pointer of the full text go together: all three are given,
        // or null, 0 and null to ask for the certificates alone. In that case fullLength stays 0,
        // which is why the check below looks at it only when withFull is set.
        const int32_t result = QVIKE_Pkcs12Ex(
            reinterpret_cast<const uint8_t*>(bundle.data()), static_cast<int32_t>(bundle.size()), password.data(),
            static_cast<int32_t>(password.size()), certs.data(), static_cast<int32_t>(certs.size()), &certsLength,
            withFull ? full.data() : nullptr, withFull ? static_cast<int32_t>(full.size()) : 0,
            withFull ? &fullLength : nullptr);
        if (result != QVIKE_OK || certsLength <= 0 || (withFull && fullLength <= 0)) {
            state.SkipWithError("split failed");
            break;
        }
    }
}

// A host on libcrypto doing what the runner does for a certificate: parsed
// from memory on a context with no algorithm (its key stays undecoded),
// written as PEM into memory, copied out.
void LibcryptoDerToPem(benchmark::State& state, const std::string& file)
{
    const std::string der = ReadBytes(BenchData(file));
    std::vector<char> pem(1 << 20);
    OSSL_LIB_CTX* keyless = OSSL_LIB_CTX_new();
    OSSL_PROVIDER* none = OSSL_PROVIDER_load(keyless, "null");
    const DerivationCount count(state);
    for (auto _ : state) {
        BIO* in = BIO_new_mem_buf(der.data(), static_cast<int>(der.size()));
        OSSL_LIB_CTX* previous = OSSL_LIB_CTX_set0_default(keyless);
        X509* certificate = d2i_X509_bio(in, nullptr);
        OSSL_LIB_CTX_set0_default(previous);
        BIO* out = BIO_new(BIO_s_mem());
        const bool done = certificate != nullptr && PEM_write_bio_X509(out, certificate) && CopyOut(out, pem);
        BIO_free(out);
        X509_free(certificate);
        BIO_free(in);
        if (!done) {
            state.SkipWithError("conversion failed");
            break;
        }
    }
    OSSL_PROVIDER_unload(none);
    OSSL_LIB_CTX_free(keyless);
}

// A host on libcrypto splitting a bundle: PKCS12_parse (the MAC once, each
// part decrypted once) and the key written as PKCS#8 under the password,
// with the certificates, into two buffers.
void LibcryptoPkcs12(benchmark::State& state, const std::string& file)
{
    const std::string bundle = ReadBytes(BenchData(file));
    const std::string password = ReadBytes(BenchData("password.txt"));
    std::vector<char> certsBuffer(65536);
    std::vector<char> fullBuffer(65536);
    const DerivationCount count(state);
    for (auto _ : state) {
        const bool done = LibcryptoSplit(bundle, password, certsBuffer, fullBuffer);
        if (!done) {
            state.SkipWithError("split failed");
            break;
        }
    }
}

// What a user runs instead: the command line, one process per conversion.
void CommandLineX509(benchmark::State& state, const std::string& file)
{
    // No DerivationCount here or in CommandLinePkcs12: the derivations happen in the child
    // process, out of reach of this program's counter. For the same reason the wall time is the
    // figure to read, since the CPU time leaves the child out.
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
    // openssl takes only the first line of a "file:" source, but everything after "pass:", so both
    // passwords agree only if password.txt holds a single line without a newline.
    const std::string passin = "file:" + BenchData("password.txt");
    const std::string passout = "pass:" + ReadBytes(BenchData("password.txt"));
    for (auto _ : state) {
        // The second process starts only if the first succeeded. Each opens the bundle anew, so
        // the work of opening it is done twice per iteration.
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
    for (const char* size : {"0.5k", "1k", "8k", "64k"}) {
        benchmark::RegisterBenchmark((std::string("DerToPem/ex/") + size).c_str(), DerToPemEx,
                                     std::string("der-") + size + ".der");
        benchmark::RegisterBenchmark((std::string("DerToPem/libcrypto-host/") + size).c_str(), LibcryptoDerToPem,
                                     std::string("der-") + size + ".der");
    }
    // scrypt (N 16384, r 8, p 1), at the runner's cap (p 8), and with a
    // SHA-512 MAC of 1,000,000 iterations, beside modern-1 (PBKDF2).
    for (const char* bundle : {"scrypt", "scrypt-cap", "scrypt-mac"}) {
        benchmark::RegisterBenchmark((std::string("Pkcs12/ex/") + bundle).c_str(), Pkcs12Ex,
                                     std::string(bundle) + ".p12", true, true);
    }
    benchmark::RegisterBenchmark("Pkcs12/real/scrypt", Pkcs12, "scrypt.p12", true);
    benchmark::RegisterBenchmark("Pkcs12/ex/modern-1", Pkcs12Ex, "modern-1.p12", true, true);
    benchmark::RegisterBenchmark("Pkcs12/ex/modern-1-certificates", Pkcs12Ex, "modern-1.p12", true, false);
    benchmark::RegisterBenchmark("Pkcs12/ex/modern-5", Pkcs12Ex, "modern-5.p12", true, true);
    benchmark::RegisterBenchmark("Pkcs12/ex/modern-nopass", Pkcs12Ex, "modern-nopass.p12", false, true);
    benchmark::RegisterBenchmark("Pkcs12/libcrypto-host/modern-1", LibcryptoPkcs12, "modern-1.p12");
    benchmark::RegisterBenchmark("DerToPem/openssl-cli/1k", CommandLineX509, "der-1k.der");
    benchmark::RegisterBenchmark("DerToPem/openssl-cli/8k", CommandLineX509, "der-8k.der");
    benchmark::RegisterBenchmark("Pkcs12/openssl-cli/modern-1", CommandLinePkcs12, "modern-1.p12");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
