// Calling the tool runner directly, as the library does.
#pragma once

#include <string>
#include <vector>

#include "test_support.h"
#include "tool_runner.h"

// Calls the runner with the entries in a twelve-slot vector, the rest null.
inline int RunTool(std::vector<const char*> entries)
{
    const auto count = static_cast<int32_t>(entries.size());
    entries.resize(12, nullptr);
    return TRN46SL_RunTool(count, entries.data());
}

// The first line of the diagnostics file, its line end included.
inline std::string FirstDiagnosticsLine()
{
    const std::string text = ReadFile("TRN46SL.err");
    return text.substr(0, text.find('\n') + 1);
}
