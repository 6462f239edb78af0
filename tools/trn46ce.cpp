// trn46ce: tries the TRN46CE conversions from a terminal.
//
//   trn46ce der2pem IN [-o OUT]
//
// Each call runs in a fresh private directory, so that the library's fixed
// working-file names never meet the user's files or another run.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "private_dir.h"
#include "trn46ce.h"

namespace {

constexpr char kUsage[] =
    "usage: trn46ce der2pem IN [-o OUT]\n"
    "       trn46ce --help\n"
    "\n"
    "Converts certificate material through the TRN46CE library.\n"
    "\n"
    "  der2pem IN   converts the DER X.509 certificate in file IN to PEM text,\n"
    "               written to standard output, or to OUT with -o OUT.\n"
    "\n"
    "Inputs are limited to 8190 bytes, and so is every output.\n"
    "Exit status: 0 done, 1 the conversion failed, 2 wrong usage.\n";

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int Fail(const std::string& message)
{
    std::fprintf(stderr, "trn46ce: %s\n", message.c_str());
    return kExitFailed;
}

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "trn46ce: %s\n%s", message.c_str(), kUsage);
    return kExitUsage;
}

// Reads the input file, refusing an empty one or one over the library's
// limit before the library sees it. Returns an empty string on success,
// else the message.
std::string ReadInput(const char* name, std::vector<unsigned char>& bytes)
{
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) {
        return std::string("cannot read ") + name + ": " + std::strerror(errno);
    }
    bytes.resize(QVIKE_MAX_BYTES + 1);
    const std::size_t count = std::fread(bytes.data(), 1, bytes.size(), file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    bytes.resize(count);
    if (failed) {
        return std::string("cannot read ") + name + ": read error";
    }
    if (count == 0) {
        return std::string(name) + " is empty";
    }
    if (count > QVIKE_MAX_BYTES) {
        return std::string(name) + " is larger than " + std::to_string(QVIKE_MAX_BYTES) +
               " bytes, the most the library takes";
    }
    return {};
}

// What a result code and an output length mean for the user, or an empty
// string when PEM text came back.
std::string DescribeResult(int32_t result, int32_t length, const char* toolFailure)
{
    switch (result) {
    case QVIKE_OK:
        return length > 0 ? std::string()
                          : "no output came back: the working files could not be written in the "
                            "temporary directory, or the tool produced nothing";
    case QVIKE_BAD_LENGTH:
        return "the input length is outside the range the library takes";
    case QVIKE_NULL_ARGUMENT:
        return "the library was passed a null pointer (a fault in trn46ce)";
    case QVIKE_TOOL_FAILED:
        return toolFailure;
    default:
        return "the library returned an unknown result code " + std::to_string(result);
    }
}

// Writes one PEM text to the named file, or to standard output for null.
std::string WriteOutput(const char* name, const unsigned char* data, int32_t length)
{
    std::FILE* file = name != nullptr ? std::fopen(name, "wb") : stdout;
    if (file == nullptr) {
        return std::string("cannot write ") + name + ": " + std::strerror(errno);
    }
    const bool written = std::fwrite(data, 1, static_cast<std::size_t>(length), file) ==
                         static_cast<std::size_t>(length);
    const bool closed = name != nullptr ? std::fclose(file) == 0 : std::fflush(file) == 0;
    if (!written || !closed) {
        return std::string("cannot write ") + (name != nullptr ? name : "standard output");
    }
    if (length >= QVIKE_MAX_BYTES) {
        std::fprintf(stderr,
                     "trn46ce: warning: the output is %d bytes, the library's limit; it may be cut short\n",
                     QVIKE_MAX_BYTES);
    }
    return {};
}

int DerToPem(int argc, char** argv)
{
    const char* in = nullptr;
    const char* out = nullptr;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            out = argv[++i];
        } else if (argv[i][0] == '-' || in != nullptr) {
            return UsageError(std::string("der2pem: unexpected argument ") + argv[i]);
        } else {
            in = argv[i];
        }
    }
    if (in == nullptr) {
        return UsageError("der2pem: no input file given");
    }
    std::vector<unsigned char> input;
    if (std::string problem = ReadInput(in, input); !problem.empty()) {
        return Fail(problem);
    }

    static unsigned char pem[QVIKE_MAX_BYTES];
    int32_t length = 0;
    int32_t result = 0;
    {
        PrivateWorkDirectory workDirectory;
        if (!workDirectory.ok()) {
            return Fail(workDirectory.error());
        }
        result = QVIKE_DerToPem(input.data(), static_cast<int32_t>(input.size()), pem, &length);
    }
    const std::string toolFailure = std::string(in) + " is not a DER X.509 certificate (the conversion tool failed)";
    if (std::string problem = DescribeResult(result, length, toolFailure.c_str()); !problem.empty()) {
        return Fail(problem);
    }
    if (std::string problem = WriteOutput(out, pem, length); !problem.empty()) {
        return Fail(problem);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        return UsageError("no command given");
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "der2pem") {
        return DerToPem(argc - 2, argv + 2);
    }
    return UsageError("unknown command " + command);
}
