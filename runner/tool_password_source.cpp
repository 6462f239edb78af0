#include "tool_password_source.h"

#include <cstdio>
#include <cstring>

#include "diagnostics.h"
#include "openssl_ptr.h"
#include "private_file.h"

namespace {

constexpr char kInline[] = "pass:";
constexpr char kFile[] = "file:";
// The longest first line read from a password file, as in the command line.
constexpr int kLineLimit = 1024;

bool StartsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

bool ReadPasswordSource(const char* command, const char* option, const char* source, Secret& password)
{
    if (StartsWith(source, kInline)) {
        const char* given = source + std::strlen(kInline);
        if (!password.Assign(given, std::strlen(given))) {
            Report("%s: Could not read the password for %s: out of memory", command, option);
            return false;
        }
        return true;
    }
    if (!StartsWith(source, kFile)) {
        Report("%s: Unknown password source for %s (expected pass: or file:)", command, option);
        return false;
    }
    const char* name = source + std::strlen(kFile);
    // Read as text, as the command line reads it: on Windows a CR LF pair
    // ends the line. The file is read through a buffer of the runner's own,
    // wiped once the file is closed: the buffer stdio would allocate keeps
    // what it read when it is freed.
    char buffer[kLineLimit];
    char line[kLineLimit] = {};
    // It is opened as the runner opens its input.
    std::FILE* stream = OpenPlainFileForReading(name);
    BioPtr file(stream != nullptr ? BIO_new_fp(stream, BIO_CLOSE | BIO_FP_TEXT) : nullptr);
    if (file == nullptr && stream != nullptr) {
        std::fclose(stream);
    }
    bool read = file != nullptr && std::setvbuf(stream, buffer, _IOFBF, sizeof buffer) == 0 &&
                BIO_gets(file.get(), line, sizeof line) > 0;
    file.reset();
    OPENSSL_cleanse(buffer, sizeof buffer);
    if (read) {
        line[std::strcspn(line, "\n")] = '\0';
        read = password.Assign(line, std::strlen(line));
    }
    OPENSSL_cleanse(line, sizeof line);
    if (!read) {
        Report("%s: Could not read the password for %s from %s", command, option, name);
    }
    return read;
}
