// trn46ce: tries the TRN46CE conversions from a terminal.
//
// Each call runs in a fresh private directory, so that the library's fixed
// working-file names never meet the user's files or another run.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "output_file.h"
#include "password_input.h"
#include "private_dir.h"
#include "stop_signals.h"
#include "trn46ce.h"

namespace {

constexpr char kUsage[] =
    "usage: trn46ce der2pem IN [-o OUT]\n"
    "       trn46ce pkcs12 IN [--certs OUT] [--full OUT] [--password-file FILE | --password-stdin]\n"
    "       trn46ce --help\n"
    "\n"
    "Converts certificate material through the TRN46CE library.\n"
    "\n"
    "  der2pem IN   converts the DER X.509 certificate in file IN to PEM text,\n"
    "               written to standard output, or to OUT with -o OUT.\n"
    "  pkcs12 IN    opens the PKCS#12 bundle in file IN. Its certificates go to\n"
    "               standard output, or to OUT with --certs OUT; with --full OUT\n"
    "               the certificates and the private key go to OUT, created\n"
    "               readable by you only. With a password the key in OUT is\n"
    "               encrypted under that same password; without one it is not.\n"
    "\n"
    "  The password is read from the first line of FILE (--password-file), from\n"
    "  the first line of standard input (--password-stdin), or else asked for\n"
    "  when standard input is a terminal. No password means the empty one.\n"
    "\n"
    "  An OUT of - is standard output. Every other OUT is written to a new file\n"
    "  beside it, which replaces OUT once it is complete; an OUT that is not a\n"
    "  regular file (a link, a folder, a device) is refused.\n"
    "\n"
    "Inputs are limited to 8190 bytes; passwords to 256. An output that reaches\n"
    "8190 bytes may have been cut short by the library: it is not written.\n"
    "Exit status: 0 done, 1 the conversion failed, 2 wrong usage.\n";

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int Fail(const std::string& message)
{
    // A run stopped by a signal ends by that signal, without a message.
    if (StopSignal() == 0) {
        std::fprintf(stderr, "trn46ce: %s\n", message.c_str());
    }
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

// Makes one library call inside a fresh private directory. Returns an empty
// string on success, else the message; result receives the result code.
std::string CallInPrivateDirectory(const std::function<int32_t()>& call, int32_t& result)
{
    PrivateWorkDirectory workDirectory;
    if (!workDirectory.ok()) {
        return workDirectory.error();
    }
    result = call();
    return {};
}

// What a result code means for the user, or an empty string when output came
// back (produced: whether any output length is above 0).
std::string DescribeResult(int32_t result, bool produced, const std::string& toolFailure)
{
    switch (result) {
    case QVIKE_OK:
        return produced ? std::string()
                        : "no output came back: the working files could not be written in the "
                          "temporary directory, or the tool produced nothing";
    case QVIKE_BAD_LENGTH:
        return "a length is outside the range the library takes";
    case QVIKE_NULL_ARGUMENT:
        return "the library was passed a null pointer (a fault in trn46ce)";
    case QVIKE_TOOL_FAILED:
        return toolFailure;
    default:
        return "the library returned an unknown result code " + std::to_string(result);
    }
}

// The library stores at most QVIKE_MAX_BYTES of an output: one that long
// may have been cut short, and a cut text may even lack the private key.
std::string CheckNotCut(const std::vector<Output>& outputs)
{
    for (const Output& output : outputs) {
        if (output.length >= QVIKE_MAX_BYTES) {
            return "the text for " + (output.target == "-" ? std::string("standard output") : output.target) +
                   " is " + std::to_string(QVIKE_MAX_BYTES) +
                   " bytes, the library's limit, and may have been cut short: nothing was written";
        }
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
    std::string problem = CallInPrivateDirectory(
        [&] { return QVIKE_DerToPem(input.data(), static_cast<int32_t>(input.size()), pem, &length); }, result);
    if (problem.empty()) {
        problem = DescribeResult(result, length > 0,
                                 std::string(in) + " is not a DER X.509 certificate (the conversion tool failed)");
    }
    if (problem.empty() && StopSignal() == 0) {
        const std::vector<Output> outputs = {
            {out != nullptr ? out : "-", pem, static_cast<std::size_t>(length), false}};
        problem = CheckNotCut(outputs);
        if (problem.empty()) {
            problem = WriteOutputs(outputs);
        }
    }
    return problem.empty() ? 0 : Fail(problem);
}

struct Pkcs12Arguments {
    const char* in = nullptr;
    const char* certs = nullptr;
    const char* full = nullptr;
    const char* passwordFile = nullptr;
    bool passwordStdin = false;
};

// Parses the pkcs12 command's arguments; returns an empty string or the
// usage message.
std::string ParsePkcs12Arguments(int argc, char** argv, Pkcs12Arguments& arguments)
{
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--certs" && hasValue) {
            arguments.certs = argv[++i];
        } else if (argument == "--full" && hasValue) {
            arguments.full = argv[++i];
        } else if (argument == "--password-file" && hasValue) {
            arguments.passwordFile = argv[++i];
        } else if (argument == "--password-stdin") {
            arguments.passwordStdin = true;
        } else if (argument[0] == '-' || arguments.in != nullptr) {
            return "pkcs12: unexpected argument " + argument;
        } else {
            arguments.in = argv[i];
        }
    }
    if (arguments.in == nullptr) {
        return "pkcs12: no input file given";
    }
    if (arguments.passwordFile != nullptr && arguments.passwordStdin) {
        return "pkcs12: give --password-file or --password-stdin, not both";
    }
    return {};
}

// What went wrong reading a password line, or an empty string.
std::string DescribeLineRead(LineRead read, const std::string& source)
{
    switch (read) {
    case LineRead::kLine:
    case LineRead::kEnd:
        return {};
    case LineRead::kTooLong:
        return "the password is more than " + std::to_string(Password::kMaxLine) +
               " bytes long (stopped reading there)";
    case LineRead::kError:
        return "cannot read " + source + ": " + std::strerror(errno);
    case LineRead::kStopped:
        return "stopped";
    }
    return "cannot read " + source;
}

// Gets the password from where the arguments say; an empty string or the
// message.
std::string GetPassword(const Pkcs12Arguments& arguments, Password& password)
{
    std::string problem;
    if (arguments.passwordFile != nullptr) {
#if defined(_WIN32)
        const int fd = _open(arguments.passwordFile, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
        const int fd = open(arguments.passwordFile, O_RDONLY | O_CLOEXEC);
#endif
        if (fd < 0) {
            return std::string("cannot read ") + arguments.passwordFile + ": " + std::strerror(errno);
        }
        problem = DescribeLineRead(ReadPasswordLine(fd, password), arguments.passwordFile);
#if defined(_WIN32)
        _close(fd);
#else
        close(fd);
#endif
    } else if (arguments.passwordStdin) {
        problem = DescribeLineRead(ReadPasswordLine(0, password), "the password from standard input");
    } else if (StdinIsTerminal()) {
        const LineRead read =
            PromptPassword(std::string("Password for ") + arguments.in + " (Enter for none): ", password);
        // At the prompt, the end of the input (Ctrl-D) gives up rather than
        // passing on whatever was typed.
        problem = read == LineRead::kEnd ? "no password entered (the input ended at the prompt)"
                                         : DescribeLineRead(read, "the password from the terminal");
    }
    if (!problem.empty()) {
        return problem;
    }
    if (password.size() > QVIKE_MAX_PASSWORD) {
        return "the password is longer than " + std::to_string(QVIKE_MAX_PASSWORD) +
               " bytes, the most the library takes";
    }
    for (std::size_t i = 0; i < password.size(); ++i) {
        if (password.data()[i] == '\0' || password.data()[i] == 0x1A) {
            return "the password holds a byte the library cannot pass on: NUL / Ctrl-Z";
        }
    }
    return {};
}

int Pkcs12(int argc, char** argv)
{
    Pkcs12Arguments arguments;
    if (std::string problem = ParsePkcs12Arguments(argc, argv, arguments); !problem.empty()) {
        return UsageError(problem);
    }
    std::vector<unsigned char> bundle;
    if (std::string problem = ReadInput(arguments.in, bundle); !problem.empty()) {
        return Fail(problem);
    }
    Password password;
    if (std::string problem = GetPassword(arguments, password); !problem.empty()) {
        return Fail(problem);
    }
    if (StopSignal() != 0) {
        return kExitFailed;
    }

    static unsigned char certs[QVIKE_MAX_BYTES];
    static unsigned char full[QVIKE_MAX_BYTES];
    int32_t certsLength = 0;
    int32_t fullLength = 0;
    int32_t result = 0;
    std::string problem = CallInPrivateDirectory(
        [&] {
            return QVIKE_Pkcs12(bundle.data(), static_cast<int32_t>(bundle.size()), password.data(),
                                static_cast<int32_t>(password.size()), certs, &certsLength, full, &fullLength);
        },
        result);
    password.Wipe();
    if (problem.empty()) {
        problem = DescribeResult(result, certsLength > 0 || fullLength > 0,
                                 std::string(arguments.in) +
                                     " could not be opened: a wrong password is the usual cause, else it is "
                                     "no PKCS#12 bundle (the conversion tool failed)");
    }
    if (problem.empty() && StopSignal() == 0) {
        // Every length is checked before anything is written.
        const bool writesCerts = arguments.certs != nullptr || arguments.full == nullptr;
        std::vector<Output> outputs;
        if (writesCerts) {
            outputs.push_back({arguments.certs != nullptr ? arguments.certs : "-", certs,
                               static_cast<std::size_t>(certsLength), false});
        }
        if (arguments.full != nullptr) {
            outputs.push_back({arguments.full, full, static_cast<std::size_t>(fullLength), true});
        }
        problem = CheckNotCut(outputs);
        if (problem.empty() && writesCerts && certsLength == 0) {
            std::fprintf(stderr, "trn46ce: warning: %s holds no certificates\n", arguments.in);
        }
        if (problem.empty()) {
            problem = WriteOutputs(outputs);
        }
    }
    std::memset(full, 0, sizeof full);
    return problem.empty() ? 0 : Fail(problem);
}

int Run(int argc, char** argv)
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
    if (command == "pkcs12") {
        return Pkcs12(argc - 2, argv + 2);
    }
    return UsageError("unknown command " + command);
}

}  // namespace

int main(int argc, char** argv)
{
#if defined(_WIN32)
    // The texts are written as the library returns them, line ends included,
    // and a password line is read as it stands (its CR is dropped on purpose).
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    InstallStopHandlers();
    const int status = Run(argc, argv);
    // Everything the run made is cleaned up by now: die by the signal that
    // stopped it, if one did.
    ExitByStopSignal();
    return status;
}
