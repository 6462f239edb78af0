// What the fuzz targets share: a private working directory for the run
// (entered by fuzz_support.cpp before the first input), and the checks made
// after every input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "trn46ce.h"

// Makes a fresh private directory the current one, once per process, and
// removes it when the process ends.
inline void EnterPrivateDirectory()
{
    static std::string directory = (std::filesystem::temp_directory_path() / "trn46-fuzz-XXXXXX").string();
    if (mkdtemp(directory.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    std::filesystem::current_path(directory);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::current_path(std::filesystem::temp_directory_path(), ignored);
        std::filesystem::remove_all(directory, ignored);
    });
}

// Stops the run (as a crash, which the fuzzer reports with its input) when
// what must hold after every call does not.
inline void Require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

inline void RequireNothingLeft()
{
    Require(std::filesystem::is_empty("."), "a working file or the diagnostics file was left behind");
}

inline void RequireLength(int32_t length)
{
    Require(length >= 0 && length <= QVIKE_MAX_BYTES, "an output length outside 0..QVIKE_MAX_BYTES");
}
