// trn46ce: tries the TRN46CE conversions from a terminal.
//
// It calls the file-free exports; only beside an older runner does it fall
// back to the original ones, each call in a fresh private directory, so that
// their fixed working-file names never meet the user's files or another run.
// This file
// reads the command and hands it on: the options are parsed in
// command_line.cpp, the commands are in der2pem_command.cpp and
// pkcs12_command.cpp, the password's sources in password_source.cpp.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#if defined(_WIN32) && __has_include("trn46_openssl.h")
#include "trn46_openssl.h"
#endif

#include "command_line.h"
#include "commands.h"
#include "conversion.h"
#include "file_names.h"
#include "library_exports.h"
#include "runner_version.h"
#include "stop_signals.h"
#include "trn46ce.h"

namespace {

// The help text in parts: each command's --help shows its own usage and
// description with the rules shared by both; trn46ce --help shows all.
#define TRN46CE_DER2PEM_USAGE "usage: trn46ce der2pem IN [-o OUT]\n"
#define TRN46CE_PKCS12_USAGE \
    "trn46ce pkcs12 IN [--certs OUT] [--full OUT] [--password-file FILE | --password-stdin]\n"
#define TRN46CE_DER2PEM_TEXT \
    "  der2pem IN   converts the DER X.509 certificate in file IN to PEM text,\n" \
    "               written to standard output, or to OUT with -o OUT.\n"
#define TRN46CE_PKCS12_TEXT \
    "  pkcs12 IN    opens the PKCS#12 bundle in file IN. Its certificates go to\n" \
    "               standard output, or to OUT with --certs OUT. With --full OUT\n" \
    "               the certificates and the private key go to OUT as well,\n" \
    "               created readable by you only; when that OUT is -, the\n" \
    "               certificates are not written to standard output twice.\n" \
    "               With a password the key in OUT is encrypted under that same\n" \
    "               password; without one it is not.\n"
#define TRN46CE_PASSWORD_TEXT \
    "\n" \
    "  The password is read from the first line of FILE (--password-file), from\n" \
    "  the first line of standard input (--password-stdin, or --password-file -),\n" \
    "  or else asked for when standard input is a terminal. No password means\n" \
    "  the empty one.\n"
// A limit of the header as the text of its number.
#define TRN46CE_NUMBER(limit) TRN46CE_NUMBER_TEXT(limit)
#define TRN46CE_NUMBER_TEXT(limit) #limit
#define TRN46CE_FILES_TEXT \
    "\n" \
    "  An IN of - is standard input (then the password cannot come from there);\n" \
    "  an IN that is a folder is refused. An OUT of - is standard output. Every\n" \
    "  other OUT is written to a new file beside it, which replaces OUT once it\n" \
    "  is complete; an OUT that is not a regular file (a link, a folder, a\n" \
    "  device), an OUT that is the input file, and two OUTs that are the same\n" \
    "  file are refused before anything is written.\n" \
    "\n" \
    "It calls the library's file-free exports QVIKE_DerToPemEx and QVIKE_Pkcs12Ex:\n" \
    "no working file, no lock, any current folder (a read-only one too), texts\n" \
    "never cut. Inputs are limited to " TRN46CE_NUMBER(QVIKE_MAX_INPUT_EX) " bytes, passwords to " \
    TRN46CE_NUMBER(QVIKE_MAX_PASSWORD) " bytes.\n" \
    "Beside an older TRN46SL without them, it falls back to the original exports\n" \
    "QVIKE_DerToPem and QVIKE_Pkcs12 in a private folder under $TMPDIR (else\n" \
    "/tmp): inputs up to " TRN46CE_NUMBER(QVIKE_MAX_BYTES) " bytes, and an output that reaches " \
    TRN46CE_NUMBER(QVIKE_MAX_BYTES) " bytes may\n" \
    "have been cut short, so it is not written.\n" \
    "Exit status: 0 done, 1 the conversion failed, 2 wrong usage.\n"

constexpr char kHelp[] =
    TRN46CE_DER2PEM_USAGE
    "       " TRN46CE_PKCS12_USAGE
    "       trn46ce --help | --version\n"
    "       trn46ce der2pem --help | trn46ce pkcs12 --help\n"
    "\n"
    "Converts certificate material through the TRN46CE library.\n"
    "\n" TRN46CE_DER2PEM_TEXT TRN46CE_PKCS12_TEXT
    "  --help       shows this text.\n"
    "  --version    shows the version of the library and the OpenSSL version of\n"
    "               its tool runner.\n" TRN46CE_PASSWORD_TEXT TRN46CE_FILES_TEXT;

constexpr char kDerToPemHelp[] = TRN46CE_DER2PEM_USAGE "\n" TRN46CE_DER2PEM_TEXT TRN46CE_FILES_TEXT;

constexpr char kPkcs12Help[] = "usage: " TRN46CE_PKCS12_USAGE "\n" TRN46CE_PKCS12_TEXT TRN46CE_PASSWORD_TEXT TRN46CE_FILES_TEXT;

// The library's version from its header, and the version of the OpenSSL
// that the tool runner runs on, asked of the runner; on Windows also the
// source that its libcrypto was built from, as the build recorded it. A
// runner that is missing, or too old to tell its version, is a failure.
int ShowVersion()
{
    std::fputs("trn46ce (TRN46CE " TRN46CE_VERSION_STRING ")\n", stdout);
    if (const std::string problem = LoadLibraryExports(); !problem.empty()) {
        return Fail(problem);
    }
    const RunnerFound runner = FindRunner();
    if (!runner.present) {
        return Fail(RunnerMissingMessage(runner));
    }
    if (runner.openSslVersion.empty()) {
        return Fail("the tool runner " + runner.path + " is older than this front end: it has no version entry");
    }
    const std::string text = "OpenSSL " + runner.openSslVersion + " in the tool runner TRN46SL" +
#if defined(TRN46_OPENSSL_SOURCE)
                             ",\nbuilt from " TRN46_OPENSSL_SOURCE +
#endif
                             "\n";
    std::fputs(text.c_str(), stdout);
    return 0;
}

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "trn46ce: %s\ntry 'trn46ce --help'\n", message.c_str());
    return kExitUsage;
}

// Whether a command's arguments hold --help or -h.
bool AsksForHelp(int argc, char** argv)
{
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
            return true;
        }
    }
    return false;
}

int Run(int argc, char** argv)
{
    if (argc < 2) {
        return UsageError("no command given");
    }
    const std::string command = argv[1];
    if ((command == "--help" || command == "-h" || command == "--version") && argc > 2) {
        return UsageError(UnexpectedArgument(argv[2]));
    }
    if (command == "--help" || command == "-h") {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (command == "--version") {
        return ShowVersion();
    }
    if ((command == "der2pem" || command == "pkcs12") && AsksForHelp(argc - 2, argv + 2)) {
        std::fputs(command == "der2pem" ? kDerToPemHelp : kPkcs12Help, stdout);
        return 0;
    }
    if (command == "der2pem") {
        DerToPemArguments arguments;
        const std::string problem = ParseDerToPemArguments(argc - 2, argv + 2, arguments);
        if (!problem.empty()) {
            return UsageError(problem);
        }
        const std::string missing = LoadLibraryExports();
        return missing.empty() ? DerToPem(arguments) : Fail(missing);
    }
    if (command == "pkcs12") {
        Pkcs12Arguments arguments;
        const std::string problem = ParsePkcs12Arguments(argc - 2, argv + 2, arguments);
        if (!problem.empty()) {
            return UsageError(problem);
        }
        const std::string missing = LoadLibraryExports();
        return missing.empty() ? Pkcs12(arguments) : Fail(missing);
    }
    return UsageError(LooksLikeAnOption(command) ? UnexpectedArgument(command) : "unknown command " + command);
}

// The body's status, with every exception turned into a failure in one
// line: what the run made is cleaned up on the way out, by the destructors.
template <typename Body>
int Catching(const Body& body)
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return Fail("out of memory: nothing was written");
    } catch (const std::exception& failure) {
        return Fail(failure.what());
    } catch (...) {
        return Fail("an unexpected failure: nothing was written");
    }
}

int RunStopping(int argc, char** argv)
{
    InstallStopHandlers();
    const int status = Catching([&] { return Run(argc, argv); });
    // Everything the run made is cleaned up by now: die by the signal that
    // stopped it, if one did.
    ExitByStopSignal();
    return status;
}

}  // namespace

#if defined(_WIN32)
// The arguments come in UTF-16, as Windows holds them, and are passed on as
// UTF-8 (file_names.h).
int wmain(int argc, wchar_t** argv)
{
    // The texts are written as the library returns them, line ends included;
    // an input read from standard input comes as it stands, and a password
    // line too (its CR is dropped on purpose).
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    return Catching([&] {
        std::vector<std::string> arguments;
        for (int i = 0; i < argc; ++i) {
            arguments.push_back(Utf8Name(argv[i]));
        }
        std::vector<char*> pointers;
        for (std::string& argument : arguments) {
            pointers.push_back(argument.data());
        }
        pointers.push_back(nullptr);
        return RunStopping(argc, pointers.data());
    });
}
#else
int main(int argc, char** argv)
{
    return RunStopping(argc, argv);
}
#endif
