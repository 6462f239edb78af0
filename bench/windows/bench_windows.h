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
    // The file-free forms: null in a DLL that has none.
    decltype(&QVIKE_DerToPemEx) derToPemEx = nullptr;
    decltype(&QVIKE_Pkcs12Ex) pkcs12Ex = nullptr;
};

// The exports of FOLDER\TRN46CE.dll; false, with a message, when the two
// original ones cannot be found.
inline bool LoadConversions(const std::string& folder, Conversions& conversions)
{
    const std::string path = folder + "\\TRN46CE.dll";
    HMODULE dll = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (dll != nullptr) {
        conversions.derToPem = reinterpret_cast<decltype(&QVIKE_DerToPem)>(
            reinterpret_cast<void*>(GetProcAddress(dll, "QVIKE_DerToPem")));
        conversions.pkcs12 = reinterpret_cast<decltype(&QVIKE_Pkcs12)>(
            reinterpret_cast<void*>(GetProcAddress(dll, "QVIKE_Pkcs12")));
        conversions.derToPemEx = reinterpret_cast<decltype(&QVIKE_DerToPemEx)>(
            reinterpret_cast<void*>(GetProcAddress(dll, "QVIKE_DerToPemEx")));
        conversions.pkcs12Ex = reinterpret_cast<decltype(&QVIKE_Pkcs12Ex)>(
            reinterpret_cast<void*>(GetProcAddress(dll, "QVIKE_Pkcs12Ex")));
    }
    if (conversions.derToPem == nullptr || conversions.pkcs12 == nullptr) {
        std::fprintf(stderr, "cannot load %s\n", path.c_str());
        return false;
    }
    return true;
}
