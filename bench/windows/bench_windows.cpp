// Times, under Windows or Wine, the conversions of TRN46CE.dll (the original
// exports, and the Ex ones where the DLL has them), the same work done by
// processes of a cross-built openssl.exe in the current folder, or by a host
// on libcrypto itself (linked in statically, from the same OpenSSL source).
// Prints one line per measurement: its name and the median of its runs in
// microseconds.
//   bench_windows dll DLL_FOLDER CERT.der BUNDLE.p12 PASSWORD
//   bench_windows exe OPENSSL.EXE CERT.der BUNDLE.p12 PASSWORD
//   bench_windows libcrypto - CERT.der BUNDLE.p12 PASSWORD
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include "bench_windows.h"
#include "trn46ce.h"

namespace {

constexpr int kWarmUps = 3;
constexpr int kRuns = 31;

void WriteAll(const char* name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
}

double Now() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return 1e6 * double(count.QuadPart) / double(frequency.QuadPart);
}

// The median time of one run, in microseconds; a run that fails ends all.
void Measure(const char* name, const std::function<bool()>& run) {
    std::vector<double> times;
    for (int i = 0; i < kWarmUps + kRuns; ++i) {
        double start = Now();
        if (!run()) {
            std::fprintf(stderr, "%s failed\n", name);
            std::exit(1);
        }
        if (i >= kWarmUps) times.push_back(Now() - start);
    }
    std::sort(times.begin(), times.end());
    std::printf("%s %.0f\n", name, times[times.size() / 2]);
    std::fflush(stdout);
}

bool RunProcess(const std::string& commandLine) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::string line = commandLine;
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return code == 0;
}

// A host on libcrypto: the certificate parsed as the runner parses it (on a
// context with no algorithm) and written as PEM; the bundle opened with
// PKCS12_parse and written with its key as PKCS#8 under the password.
void MeasureLibcrypto(const std::string& der, const std::string& bundle, const std::string& password) {
    OSSL_LIB_CTX* keyless = OSSL_LIB_CTX_new();
    OSSL_PROVIDER_load(keyless, "null");
    Measure("libcrypto DerToPem", [&] {
        BIO* in = BIO_new_mem_buf(der.data(), int(der.size()));
        OSSL_LIB_CTX* previous = OSSL_LIB_CTX_set0_default(keyless);
        X509* certificate = d2i_X509_bio(in, nullptr);
        OSSL_LIB_CTX_set0_default(previous);
        BIO* out = BIO_new(BIO_s_mem());
        const bool done = certificate != nullptr && PEM_write_bio_X509(out, certificate);
        BIO_free(out);
        X509_free(certificate);
        BIO_free(in);
        return done;
    });
    Measure("libcrypto Pkcs12", [&] {
        BIO* in = BIO_new_mem_buf(bundle.data(), int(bundle.size()));
        PKCS12* opened = d2i_PKCS12_bio(in, nullptr);
        EVP_PKEY* key = nullptr;
        X509* certificate = nullptr;
        STACK_OF(X509)* others = nullptr;
        bool done = opened != nullptr && PKCS12_parse(opened, password.c_str(), &key, &certificate, &others);
        BIO* out = BIO_new(BIO_s_mem());
        done = done && PEM_write_bio_X509(out, certificate) &&
               PEM_write_bio_PKCS8PrivateKey(out, key, EVP_aes_256_cbc(), password.data(), int(password.size()),
                                             nullptr, nullptr);
        BIO_free(out);
        sk_X509_pop_free(others, X509_free);
        X509_free(certificate);
        EVP_PKEY_free(key);
        PKCS12_free(opened);
        BIO_free(in);
        return done;
    });
    OSSL_LIB_CTX_free(keyless);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: bench_windows dll|exe|libcrypto DLL_FOLDER|OPENSSL.EXE|- CERT.der BUNDLE.p12 PASSWORD\n");
        return 2;
    }
    const std::string mode = argv[1], where = argv[2], password = argv[5];
    const std::string der = ReadAll(argv[3]), bundle = ReadAll(argv[4]);
    if (mode == "dll") {
        Conversions conversions;
        if (!LoadConversions(where, conversions)) {
            return 1;
        }
        const auto derToPem = conversions.derToPem;
        const auto pkcs12 = conversions.pkcs12;
        static unsigned char first[QVIKE_MAX_BYTES], second[QVIKE_MAX_BYTES];
        Measure("QVIKE_DerToPem", [&] {
            int32_t length = 0;
            return derToPem(reinterpret_cast<const unsigned char*>(der.data()), int32_t(der.size()), first,
                            &length) == QVIKE_OK && length > 0;
        });
        Measure("QVIKE_Pkcs12", [&] {
            int32_t certificates = 0, full = 0;
            return pkcs12(reinterpret_cast<const unsigned char*>(bundle.data()), int32_t(bundle.size()),
                          reinterpret_cast<const unsigned char*>(password.data()), int32_t(password.size()),
                          first, &certificates, second, &full) == QVIKE_OK && certificates > 0 && full > 0;
        });
        static char exFirst[65536], exSecond[65536];
        if (conversions.derToPemEx != nullptr) {
            const auto derToPemEx = conversions.derToPemEx;
            Measure("QVIKE_DerToPemEx", [&] {
                int32_t length = 0;
                return derToPemEx(reinterpret_cast<const uint8_t*>(der.data()), int32_t(der.size()), exFirst,
                                  int32_t(sizeof exFirst), &length) == QVIKE_OK && length > 0;
            });
        }
        if (conversions.pkcs12Ex != nullptr) {
            const auto pkcs12Ex = conversions.pkcs12Ex;
            Measure("QVIKE_Pkcs12Ex", [&] {
                int32_t certificates = 0, full = 0;
                return pkcs12Ex(reinterpret_cast<const uint8_t*>(bundle.data()), int32_t(bundle.size()),
                                password.data(), int32_t(password.size()), exFirst, int32_t(sizeof exFirst),
                                &certificates, exSecond, int32_t(sizeof exSecond), &full) == QVIKE_OK &&
                       certificates > 0 && full > 0;
            });
        }
    } else if (mode == "libcrypto") {
        MeasureLibcrypto(der, bundle, password);
    } else {
        // The commands TRN46CE has its runner carry out, as processes.
        WriteAll("bench.der", der);
        WriteAll("bench.p12", bundle);
        WriteAll("bench-in.pw", password);
        WriteAll("bench-out.pw", password);
        const std::string exe = "\"" + where + "\"";
        Measure("openssl x509", [&] {
            return RunProcess(exe + " x509 -inform DER -in bench.der -out bench1.pem");
        });
        Measure("openssl pkcs12 pair", [&] {
            return RunProcess(exe + " pkcs12 -nokeys -in bench.p12 -out bench1.pem"
                                    " -passin file:bench-in.pw -passout file:bench-out.pw") &&
                   RunProcess(exe + " pkcs12 -in bench.p12 -out bench2.pem"
                                    " -passin file:bench-in.pw -passout file:bench-out.pw");
        });
    }
    return 0;
}
