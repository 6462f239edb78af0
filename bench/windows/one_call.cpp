// Makes one call of each conversion of TRN46CE.dll between two markers, for
// counting the calls into the system that a conversion makes under Wine's
// relay trace (scripts/bench-windows.sh), and writes their texts to
// der.pem, certs.pem and full.pem in OUT_FOLDER, for comparing builds. A
// first call of each comes before, unmarked, so that what happens once per
// process is left out.
//   one_call DLL_FOLDER CERT.der BUNDLE.p12 PASSWORD OUT_FOLDER
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "bench_windows.h"
#include "trn46ce.h"

namespace {

void WriteAll(const std::string& name, const unsigned char* bytes, int32_t length)
{
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(bytes), length);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: one_call DLL_FOLDER CERT.der BUNDLE.p12 PASSWORD OUT_FOLDER\n");
        return 2;
    }
    Conversions conversions;
    if (!LoadConversions(argv[1], conversions)) {
        return 1;
    }
    const auto derToPem = conversions.derToPem;
    const auto pkcs12 = conversions.pkcs12;
    const std::string der = ReadAll(argv[2]), bundle = ReadAll(argv[3]), password = argv[4];
    static unsigned char pem[QVIKE_MAX_BYTES], first[QVIKE_MAX_BYTES], second[QVIKE_MAX_BYTES];
    int32_t length = 0, certificates = 0, full = 0;
    bool done = true;
    for (int round = 0; round < 2; ++round) {
        const bool marked = round == 1;
        if (marked) OutputDebugStringA("count-begin QVIKE_DerToPem");
        done = derToPem(reinterpret_cast<const unsigned char*>(der.data()), int32_t(der.size()), pem, &length) ==
                   QVIKE_OK && length > 0 && done;
        if (marked) OutputDebugStringA("count-end");
        if (marked) OutputDebugStringA("count-begin QVIKE_Pkcs12");
        done = pkcs12(reinterpret_cast<const unsigned char*>(bundle.data()), int32_t(bundle.size()),
                      reinterpret_cast<const unsigned char*>(password.data()), int32_t(password.size()), first,
                      &certificates, second, &full) == QVIKE_OK && certificates > 0 && full > 0 && done;
        if (marked) OutputDebugStringA("count-end");
    }
    if (!done) {
        std::fprintf(stderr, "a conversion failed\n");
        return 1;
    }
    const std::string out = std::string(argv[5]) + "\\";
    WriteAll(out + "der.pem", pem, length);
    WriteAll(out + "certs.pem", first, certificates);
    WriteAll(out + "full.pem", second, full);
    return 0;
}
