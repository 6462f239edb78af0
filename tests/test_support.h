// What the test suites share: a private current directory per test, file
// helpers, and the OpenSSL command line as the oracle.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/pkcs12.h>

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
// Writes a file, or adds to it, as the library and its runner write their
// working files: under Windows made with an access list that lets this
// process's account alone in.
void WriteFile(const std::filesystem::path& path, std::string_view content);
void AppendToFile(const std::filesystem::path& path, std::string_view content);

// The names in a directory, sorted.
std::vector<std::string> DirectoryEntries(const std::filesystem::path& dir = ".");

// Seconds since start, on the steady clock.
double SecondsSince(std::chrono::steady_clock::time_point start);

// The middle of the values (the upper one of an even count); 0 for none.
double Median(std::vector<double> values);

// A file of the committed test data.
std::filesystem::path TestData(const std::string& name);

#if !defined(_WIN32)
// Runs a shell command and returns its exit status (-1 when it did not exit).
int RunShell(const std::string& command);

// The number of file descriptors this process has open.
int OpenDescriptors();
#endif

// What `openssl x509 -inform DER -in FILE -out ...` writes for the file.
std::string OracleDerToPem(const std::filesystem::path& der);

// The password of a committed test bundle, from bundle-passwords.txt.
std::string BundlePassword(const std::string& bundle);

// What `openssl pkcs12 -legacy` writes for the bundle: the certificates alone
// (-nokeys) or with the keys. With a password, keys are written encrypted
// under it with AES-256-CBC; without, unencrypted.
std::string OraclePkcs12(const std::filesystem::path& bundle, const std::string& password, bool noKeys);

// The DER of a bundle built in a test; empty (and a test failure) when it
// cannot be encoded.
std::string BundleDer(const PKCS12* bundle);

// The text with every encrypted private key replaced by the same key
// decrypted with password (and written with the text's own line ends), so
// that outputs that differ only by the random salt and IV of their keys
// compare equal. Counts the keys it replaced.
std::string DecryptKeys(const std::string& text, const std::string& password, int* replaced = nullptr);
