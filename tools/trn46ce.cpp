// trn46ce: tries the TRN46CE conversions from a terminal.
//
// It calls the file-free exports; only beside an older runner does it fall
// back to the original ones, each call in a fresh private directory, so that
// their fixed working-file names never meet the user's files or another run.
// This file
// reads the command and hands it on: the options are parsed in
// command_line.cpp, the commands are in der2pem_command.cpp and
// pkcs12_command.cpp, the password's sources in password_source.cpp, the
// help texts in help_text.cpp.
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
#include "help_text.h"
#include "library_exports.h"
#include "runner_version.h"
#include "stop_signals.h"
#include "trn46ce.h"

namespace {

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
