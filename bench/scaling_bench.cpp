// Throughput on 1, 2, 4, 8 and all cores this process may run on (up to
// 15; taskset narrows them): the Ex exports and a host on libcrypto doing
// the same work, each thread calling in a loop for a fixed time. Prints one JSON object: for each benchmark and thread count,
// the calls per second of all threads together, and their ratio to one
// thread's.
//   scaling_bench SECONDS_PER_POINT [NAME [THREADS]]
// NAME picks the benchmarks whose name starts with it, THREADS one count.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <sched.h>

#include "bench_support.h"
#include "libcrypto_host.h"
#include "trn46ce.h"

namespace {

using Call = std::function<bool()>;

// Calls per second of threads threads, each making calls for seconds.
double Throughput(const Call& call, int threads, double seconds)
{
    std::atomic<bool> go {false};
    std::atomic<bool> stop {false};
    std::atomic<bool> failed {false};
    std::vector<long> counts(static_cast<std::size_t>(threads), 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            long made = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                if (!call()) {
                    failed = true;
                    break;
                }
                ++made;
            }
            counts[static_cast<std::size_t>(t)] = made;
        });
    }
    const auto start = std::chrono::steady_clock::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& worker : workers) {
        worker.join();
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failed) {
        std::fprintf(stderr, "scaling_bench: a call failed\n");
        std::exit(1);
    }
    long total = 0;
    for (long c : counts) {
        total += c;
    }
    return static_cast<double>(total) / elapsed;
}

Call DerToPemEx(const std::string& der)
{
    return [der] {
        thread_local std::vector<char> pem(1 << 20);
        int32_t length = 0;
        return QVIKE_DerToPemEx(reinterpret_cast<const uint8_t*>(der.data()), static_cast<int32_t>(der.size()),
                                pem.data(), static_cast<int32_t>(pem.size()), &length) == QVIKE_OK;
    };
}

Call Pkcs12Ex(const std::string& bundle, const std::string& password)
{
    return [bundle, password] {
        thread_local std::vector<char> certs(65536);
        thread_local std::vector<char> full(65536);
        int32_t certsLength = 0;
        int32_t fullLength = 0;
        return QVIKE_Pkcs12Ex(reinterpret_cast<const uint8_t*>(bundle.data()), static_cast<int32_t>(bundle.size()),
                              password.data(), static_cast<int32_t>(password.size()), certs.data(),
                              static_cast<int32_t>(certs.size()), &certsLength, full.data(),
                              static_cast<int32_t>(full.size()), &fullLength) == QVIKE_OK;
    };
}

// A host on libcrypto: d2i_X509 and PEM_write_bio_X509, as the command line.
Call LibcryptoDerToPem(const std::string& der)
{
    return [der] {
        thread_local std::vector<char> pem(1 << 20);
        const auto* data = reinterpret_cast<const unsigned char*>(der.data());
        X509* certificate = d2i_X509(nullptr, &data, static_cast<long>(der.size()));
        BIO* out = BIO_new(BIO_s_mem());
        const bool done = certificate != nullptr && PEM_write_bio_X509(out, certificate) && CopyOut(out, pem);
        BIO_free(out);
        X509_free(certificate);
        return done;
    };
}

// A host on libcrypto: PKCS12_parse and the PEM writes, the key as PKCS#8
// under the password.
Call LibcryptoPkcs12(const std::string& bundle, const std::string& password)
{
    return [bundle, password] {
        thread_local std::vector<char> certsBuffer(65536);
        thread_local std::vector<char> fullBuffer(65536);
        return LibcryptoSplit(bundle, password, certsBuffer, fullBuffer);
    };
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    // The cores this process may run on (taskset narrows them), up to 15.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int usable = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                           ? CPU_COUNT(&allowed)
                           : static_cast<int>(std::thread::hardware_concurrency());
    const int cores = std::min(15, usable);
    std::vector<int> counts;
    for (int n : {1, 2, 4, 8}) {
        if (n < cores) {
            counts.push_back(n);
        }
    }
    counts.push_back(cores);
    const std::string only = argc > 2 ? argv[2] : "";
    if (argc > 3) {
        counts = {std::atoi(argv[3])};
    }
    const std::string der = ReadBytes(BenchData("der-1k.der"));
    const std::string bundle = ReadBytes(BenchData("modern-1.p12"));
    const std::string password = ReadBytes(BenchData("password.txt"));
    const struct {
        const char* name;
        Call call;
    } benchmarks[] = {
        {"DerToPemEx/1k", DerToPemEx(der)},
        {"libcrypto-host/DerToPem/1k", LibcryptoDerToPem(der)},
        {"Pkcs12Ex/modern-1", Pkcs12Ex(bundle, password)},
        {"libcrypto-host/Pkcs12/modern-1", LibcryptoPkcs12(bundle, password)},
    };
    std::printf("{\"cores\": %d, \"results\": [", cores);
    const char* separator = "";
    for (const auto& b : benchmarks) {
        if (std::string(b.name).rfind(only, 0) != 0) {
            continue;
        }
        b.call();  // everything set up once before the timing
        double single = 0;
        for (int threads : counts) {
            const double rate = Throughput(b.call, threads, seconds);
            if (threads == counts.front()) {
                single = rate;
            }
            std::printf("%s\n  {\"name\": \"%s\", \"threads\": %d, \"calls_per_second\": %.1f, \"scaling\": %.2f}",
                        separator, b.name, threads, rate, rate / single);
            separator = ",";
            std::fflush(stdout);
        }
    }
    std::printf("\n]}\n");
    return 0;
}
