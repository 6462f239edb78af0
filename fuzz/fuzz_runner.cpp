// The runner's entry on arbitrary argument vectors and file contents.
//
// Input: the first byte is the number of entries (up to twelve), each of the
// next bytes picks one entry from a table of the words the runner knows and
// a few it does not; the rest of the input is the content of the file "in",
// and its second half also that of the password file "pw". Only names inside
// the working directory are in the table, so no input can make the runner
// write anywhere else.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "tool_runner.h"

namespace {

const char* const kWords[] = {
    "openssl.exe", "x509", "pkcs12", "req", "-inform", "DER", "PEM", "XML", "-in", "in", "-out", "out",
    "-nokeys", "-passin", "-passout", "pass:", "pass:Secret-123", "file:pw", "file:missing", "env:X", "-info",
    "", "-", "--", "in2", "out",
};
constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];

void WriteFile(const char* name, const uint8_t* data, size_t size)
{
    std::FILE* file = std::fopen(name, "wb");
    if (file != nullptr) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const size_t count = data[0] % 13;
    if (size < 1 + count) {
        return 0;
    }
    const char* vector[12] = {};
    for (size_t i = 0; i < count && i < 12; ++i) {
        vector[i] = kWords[data[1 + i] % kWordCount];
    }
    const uint8_t* content = data + 1 + count;
    const size_t contentSize = size - 1 - count;
    WriteFile("in", content, contentSize);
    WriteFile("pw", content + contentSize / 2, contentSize - contentSize / 2);

    const bool outBefore = std::filesystem::exists("out");
    const int32_t status = TRN46SL_RunTool(static_cast<int32_t>(count), vector);
    // A failed command leaves no output that could pass for a result.
    Require(status == 0 || outBefore || !std::filesystem::exists("out"), "output left by a failed command");
    // The runner writes only the files its vector names, and its diagnostics.
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        const std::string name = entry.path().filename().string();
        bool named = name == "in" || name == "pw" || name == "TRN46SL.err";
        for (size_t i = 0; i < count; ++i) {
            named = named || name == vector[i];
        }
        Require(named, "the runner wrote a file its vector does not name");
    }
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        std::filesystem::remove_all(entry.path());
    }
    return 0;
}
