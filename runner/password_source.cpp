#include "password_source.h"

#include <cstring>

#include "diagnostics.h"
#include "openssl_ptr.h"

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

bool ReadPasswordSource(const char* command, const char* option, const char* source, std::string& password)
{
    if (StartsWith(source, kInline)) {
        password = source + std::strlen(kInline);
        return true;
    }
    if (!StartsWith(source, kFile)) {
        Report("%s: Unknown password source for %s (expected pass: or file:)", command, option);
        return false;
    }
    const char* name = source + std::strlen(kFile);
    // Read as text, as the command line reads it: on Windows a CR LF pair
    // ends the line.
    BioPtr file(BIO_new_file(name, "r"));
    char line[kLineLimit] = {};
    if (file == nullptr || BIO_gets(file.get(), line, sizeof line) <= 0) {
        Report("%s: Could not read the password for %s from %s", command, option, name);
        return false;
    }
    line[std::strcspn(line, "\n")] = '\0';
    password = line;
    OPENSSL_cleanse(line, sizeof line);
    return true;
}
