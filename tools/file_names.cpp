/*
 * Converts file names between the program's strings and std::filesystem::path, through UTF-16 on
 * Windows and directly elsewhere.
 */
#include "file_names.h"

#if defined(_WIN32)
#include <windows.h>

std::wstring WideName(const std::string& name)
{
    // The first call has no buffer and only returns the size needed; the second fills the string.
    // As the length is passed explicitly, no terminator is counted. An empty name gives 0 and so
    // an empty result.
    const int size = MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) {
        MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(), size);
    }
    return wide;
}

std::string Utf8Name(const std::wstring& name)
{
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), bytes.data(), size, nullptr,
                            nullptr);
    }
    return bytes;
}

std::filesystem::path PathOfName(const std::string& name)
{
    // A path built from the narrow string would be read in the system's code page, not as UTF-8.
    return std::filesystem::path(WideName(name));
}

std::string NameOfPath(const std::filesystem::path& path)
{
    return Utf8Name(path.wstring());
}

#else

std::filesystem::path PathOfName(const std::string& name)
{
    return std::filesystem::path(name);
}

std::string NameOfPath(const std::filesystem::path& path)
{
    return path.string();
}

#endif
