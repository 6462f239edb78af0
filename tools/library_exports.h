// The library's exports as the front end calls them. On Windows the program
// imports TRN46CE.dll. Natively it loads libTRN46CE.so.1 when it runs
// (where its RUNPATH points: beside it, or in ../lib), so that a library
// whose runner is missing gives a message that says where the runner was
// looked for, rather than the system's loader refusing to start the program.
#pragma once

#include <string>

#include "trn46ce.h"

struct LibraryExports {
    decltype(&QVIKE_DerToPem) derToPem = nullptr;
    decltype(&QVIKE_Pkcs12) pkcs12 = nullptr;
    decltype(&QVIKE_DerToPemEx) derToPemEx = nullptr;
    decltype(&QVIKE_Pkcs12Ex) pkcs12Ex = nullptr;
};

// Loads the library once. An empty string when its exports are there, else
// what went wrong, in one line.
std::string LoadLibraryExports();

// The exports; only after LoadLibraryExports succeeded.
const LibraryExports& Exports();
