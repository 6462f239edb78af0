// The options of one OpenSSL command as the runner receives them.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>

struct OptionSpec {
    const char* name;  // with its leading '-'
    bool takesValue;
};

// Holds what was given in place, with no allocation: a command has a few
// options, each a name and a value that point into argv.
class CommandLine {
public:
    // The most options one command knows.
    static constexpr std::size_t kMaxOptions = 8;

    // Reads argc entries of argv (the options after the command name)
    // against specs (at most kMaxOptions). An unknown option, a missing
    // value or a stray argument is reported as one diagnostics line naming
    // it, and false returned. An option given twice keeps its last value.
    bool Parse(const char* command, int argc, const char* const* argv,
               std::initializer_list<OptionSpec> specs);

    bool Has(const char* name) const;
    // The option's value, or null when the option was not given.
    const char* Value(const char* name) const;

private:
    struct Given {
        const char* name = nullptr;
        const char* value = nullptr;
    };
    const Given* Find(const char* name) const;

    std::array<Given, kMaxOptions> given_ {};
};
