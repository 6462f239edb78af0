// Times, under Windows or Wine, the two conversions of TRN46CE.dll, or the
// same work done by processes of a cross-built openssl.exe, in the current
// folder. Prints one line per measurement: its name and the median of its
// runs in microseconds.
//   bench_windows dll DLL_FOLDER CERT.der BUNDLE.p12 PASSWORD
//   bench_windows exe OPENSSL.EXE CERT.der BUNDLE.p12 PASSWORD
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: bench_windows dll|exe DLL_FOLDER|OPENSSL.EXE CERT.der BUNDLE.p12 PASSWORD\n");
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
