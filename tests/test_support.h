// What the test suites share: a private current directory per test, file
// helpers, and the OpenSSL command line as the oracle.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

// Every test of a suite derived from this runs in a fresh private directory
// that is the current one for the test and is removed afterwards.
class WorkDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path dir_;

private:
    std::filesystem::path previous_;
};

// The whole content of a file; an empty string (and a test failure) when it
// cannot be read.
std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, std::string_view content);

// The names in a directory, sorted.
std::vector<std::string> DirectoryEntries(const std::filesystem::path& dir = ".");

// A file of the committed test data.
std::filesystem::path TestData(const std::string& name);

// Runs a shell command and returns its exit status (-1 when it did not exit).
int RunShell(const std::string& command);

// What `openssl x509 -inform DER -in FILE -out ...` writes for the file.
std::string OracleDerToPem(const std::filesystem::path& der);
