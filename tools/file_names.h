// File names as the front end holds them: UTF-8 text on every system. On
// Windows the program takes its arguments in UTF-16 and holds them as UTF-8,
// and every name goes back to UTF-16 where a file is opened, so that any
// name Windows can hold works, not only those of the ANSI code page.
#pragma once

#include <filesystem>
#include <string>

// The path of a name, and the name of a path.
std::filesystem::path PathOfName(const std::string& name);
std::string NameOfPath(const std::filesystem::path& path);

#if defined(_WIN32)
// UTF-16 and UTF-8, each from the other.
std::wstring WideName(const std::string& name);
std::string Utf8Name(const std::wstring& name);
#endif
