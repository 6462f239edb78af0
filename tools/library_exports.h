// The library's exports as the front end calls them. On Windows the program
// imports TRN46CE.dll. Natively it loads libTRN46CE.so.1 when it runs
// (where its RUNPATH points: beside it, or in ../lib), so that a library
// whose runner is missing gives a message that says where the runner was
// looked for, rather than the system's loader refusing to start the program.
#pragma once

#include <string>

#include "trn46_export_table.h"
#include "trn46ce.h"

// Each export of the table, as a member of its own name.
struct LibraryExports {
#define TRN46_EXPORT_MEMBER(name, ordinal, argumentBytes, byName) decltype(&::name) name = nullptr;
    TRN46CE_EXPORT_TABLE(TRN46_EXPORT_MEMBER)
#undef TRN46_EXPORT_MEMBER
};

// Loads the library once. An empty string when its exports are there, else
// what went wrong, in one line.
std::string LoadLibraryExports();

// The exports; only after LoadLibraryExports succeeded.
const LibraryExports& Exports();
