// What the Windows benchmark programs share: reading an input file, and
// loading the two conversions of TRN46CE.dll from a folder as a host does.
#pragma once

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "trn46ce.h"

inline std::string ReadAll(const char* name)
{
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Conversions {
    decltype(&QVIKE_DerToPem) derToPem = nullptr;
    decltype(&QVIKE_Pkcs12) pkcs12 = nullptr;
};

// Both exports of FOLDER\TRN46CE.dll; false, with a message, when they cannot
// be found.
inline bool LoadConversions(const std::string& folder, Conversions& conversions)
{
    const std::string path = folder + "\\TRN46CE.dll";
    HMODULE dll = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (dll != nullptr) {
        conversions.derToPem = reinterpret_cast<decltype(&QVIKE_DerToPem)>(
            reinterpret_cast<void*>(GetProcAddress(dll, "QVIKE_DerToPem")));
        conversions.pkcs12 = reinterpret_cast<decltype(&QVIKE_Pkcs12)>(
            reinterpret_cast<void*>(GetProcAddress(dll, "QVIKE_Pkcs12")));
    }
    if (conversions.derToPem == nullptr || conversions.pkcs12 == nullptr) {
        std::fprintf(stderr, "cannot load %s\n", path.c_str());
        return false;
    }
    return true;
}
