#include "command_line.h"

#include <cstring>

bool IsStandardStream(const char* name)
{
    return std::strcmp(name, kStandardStream) == 0;
}

std::string DisplayName(const char* name)
{
    return IsStandardStream(name) ? "standard input" : name;
}

bool LooksLikeAnOption(const std::string& argument)
{
    return argument.size() > 1 && argument[0] == '-';
}

std::string UnexpectedArgument(const std::string& argument)
{
    return (LooksLikeAnOption(argument) ? "unknown option " : "unexpected argument ") + argument;
}

namespace {

// Takes the value of the option at argv[i]: an empty string, else the message.
std::string TakeValue(const char* command, int argc, char** argv, int& i, const char*& value)
{
    if (i + 1 >= argc) {
        return std::string(command) + ": " + argv[i] + " needs a value";
    }
    value = argv[++i];
    return {};
}

}  // namespace

std::string ParseDerToPemArguments(int argc, char** argv, DerToPemArguments& arguments)
{
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "-o") {
            if (std::string problem = TakeValue("der2pem", argc, argv, i, arguments.out); !problem.empty()) {
                return problem;
            }
        } else if (LooksLikeAnOption(argument) || arguments.in != nullptr) {
            return "der2pem: " + UnexpectedArgument(argument);
        } else {
            arguments.in = argv[i];
        }
    }
    if (arguments.in == nullptr) {
        return "der2pem: no input file given";
    }
    return {};
}

std::string ParsePkcs12Arguments(int argc, char** argv, Pkcs12Arguments& arguments)
{
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i];
        std::string problem;
        if (argument == "--certs") {
            problem = TakeValue("pkcs12", argc, argv, i, arguments.certs);
        } else if (argument == "--full") {
            problem = TakeValue("pkcs12", argc, argv, i, arguments.full);
        } else if (argument == "--password-file") {
            problem = TakeValue("pkcs12", argc, argv, i, arguments.passwordFile);
        } else if (argument == "--password-stdin") {
            arguments.passwordStdin = true;
        } else if (LooksLikeAnOption(argument) || arguments.in != nullptr) {
            problem = "pkcs12: " + UnexpectedArgument(argument);
        } else {
            arguments.in = argv[i];
        }
        if (!problem.empty()) {
            return problem;
        }
    }
    if (arguments.in == nullptr) {
        return "pkcs12: no input file given";
    }
    if (arguments.passwordFile != nullptr && arguments.passwordStdin) {
        return "pkcs12: give --password-file or --password-stdin, not both";
    }
    if (IsStandardStream(arguments.in) && arguments.PasswordFromStdin()) {
        return "pkcs12: standard input cannot hold both the bundle and the password";
    }
    return {};
}
