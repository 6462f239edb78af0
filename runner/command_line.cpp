/*
 * Sorts a command's arguments into a map from option name to value in one left-to-right pass; Has
 * and Value only look names up there, so Parse comes first.
 */
#include "command_line.h"

#include <cstring>

#include "diagnostics.h"

bool CommandLine::Parse(const char* command, int argc, const char* const* argv,
                        std::initializer_list<OptionSpec> specs)
{
    for (int i = 0; i < argc; ++i) {
        const char* argument = argv[i];
        const OptionSpec* known = nullptr;
        for (const OptionSpec& candidate : specs) {
            if (std::strcmp(candidate.name, argument) == 0) {
                known = &candidate;
            }
        }
        if (known == nullptr) {
            if (argument[0] == '-') {
                Report("%s: Unknown option: %s", command, argument);
            } else {
                Report("%s: Extra argument: %s", command, argument);
            }
            return false;
        }
        // An option without a value keeps this empty text, so Value returns null only for options
        // not given.
        const char* value = "";
        if (known->takesValue) {
            if (i + 1 >= argc) {
                Report("%s: Option %s needs a value", command, argument);
                return false;
            }
            // Taken even when it starts with '-', and skipped by the loop.
            value = argv[++i];
        }
        // Stores the pointer, not a copy: argv's strings must outlive this object.
        given_[known->name] = value;
    }
    return true;
}

bool CommandLine::Has(const char* name) const
{
    return given_.count(name) != 0;
}

const char* CommandLine::Value(const char* name) const
{
    const auto found = given_.find(name);
    return found == given_.end() ? nullptr : found->second;
}
