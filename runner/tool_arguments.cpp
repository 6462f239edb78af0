#include "tool_arguments.h"

#include <cstring>

#include "diagnostics.h"

bool CommandLine::Parse(const char* command, int argc, const char* const* argv,
                        std::initializer_list<OptionSpec> specs)
{
    if (specs.size() > kMaxOptions) {
        Report("%s: Too many options known", command);
        return false;
    }
    for (int i = 0; i < argc; ++i) {
        const char* argument = argv[i];
        std::size_t known = specs.size();
        for (std::size_t s = 0; s < specs.size(); ++s) {
            if (std::strcmp(specs.begin()[s].name, argument) == 0) {
                known = s;
            }
        }
        if (known == specs.size()) {
            if (argument[0] == '-') {
                Report("%s: Unknown option: %s", command, argument);
            } else {
                Report("%s: Extra argument: %s", command, argument);
            }
            return false;
        }
        const OptionSpec& option = specs.begin()[known];
        const char* value = "";
        if (option.takesValue) {
            if (i + 1 >= argc) {
                Report("%s: Option %s needs a value", command, argument);
                return false;
            }
            value = argv[++i];
        }
        // Each known option has its own place, in the order of specs.
        given_[known] = {option.name, value};
    }
    return true;
}

const CommandLine::Given* CommandLine::Find(const char* name) const
{
    for (const Given& given : given_) {
        if (given.name != nullptr && std::strcmp(given.name, name) == 0) {
            return &given;
        }
    }
    return nullptr;
}

bool CommandLine::Has(const char* name) const
{
    return Find(name) != nullptr;
}

const char* CommandLine::Value(const char* name) const
{
    const Given* given = Find(name);
    return given != nullptr ? given->value : nullptr;
}
