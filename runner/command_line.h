// The options of one OpenSSL command as the runner receives them.
#pragma once

#include <initializer_list>
#include <map>
#include <string>

struct OptionSpec {
    const char* name;  // with its leading '-'
    bool takesValue;
};

class CommandLine {
public:
    // Reads argc entries of argv (the options after the command name)
    // against specs. An unknown option, a missing value or a stray argument
    // is reported as one diagnostics line naming it, and false returned. An
    // option given twice keeps its last value.
    bool Parse(const char* command, int argc, const char* const* argv,
               std::initializer_list<OptionSpec> specs);

    bool Has(const char* name) const;
    // The option's value, or null when the option was not given.
    const char* Value(const char* name) const;

private:
    std::map<std::string, const char*> given_;
};
