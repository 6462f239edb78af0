// The arguments of trn46ce's two commands, as parsed from the command line.
#pragma once

#include <string>

// The name that stands for standard input or output wherever a file is named.
constexpr char kStandardStream[] = "-";

bool IsStandardStream(const char* name);

// How a file named on the command line is called in messages.
std::string DisplayName(const char* name);

// Whether an argument looks like an option: "-" followed by anything
// ("-" alone is standard input).
bool LooksLikeAnOption(const std::string& argument);

// The message for an argument that is not taken where it stands: "unknown
// option --x" for one that looks like an option, else "unexpected argument".
std::string UnexpectedArgument(const std::string& argument);

struct DerToPemArguments {
    const char* in = nullptr;
    const char* out = nullptr;
};

struct Pkcs12Arguments {
    const char* in = nullptr;
    const char* certs = nullptr;
    const char* full = nullptr;
    const char* passwordFile = nullptr;  // "-" is standard input
    bool passwordStdin = false;

    // Whether the password is the first line of standard input.
    bool PasswordFromStdin() const
    {
        return passwordStdin || (passwordFile != nullptr && IsStandardStream(passwordFile));
    }
};

// Each parses the arguments after the command's name. Returns an empty
// string, else the one-line message of the usage error.
std::string ParseDerToPemArguments(int argc, char** argv, DerToPemArguments& arguments);
std::string ParsePkcs12Arguments(int argc, char** argv, Pkcs12Arguments& arguments);
