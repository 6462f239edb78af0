#include "password_source.h"

#include <cerrno>
#include <cstring>

#include "file_names.h"
#include "trn46ce.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// What went wrong reading a password line, or an empty string.
std::string DescribeLineRead(LineRead read, const std::string& source)
{
    switch (read) {
    case LineRead::kLine:
    case LineRead::kEnd:
        return {};
    case LineRead::kTooLong:
        return "the password is more than " + std::to_string(Password::kMaxLine) +
               " bytes long (stopped reading there)";
    case LineRead::kError:
        return "cannot read " + source + ": " + std::strerror(errno);
    case LineRead::kStopped:
        return "stopped";
    }
    return "cannot read " + source;
}

std::string ReadFromFile(const char* name, Password& password)
{
#if defined(_WIN32)
    const int fd = _wopen(WideName(name).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
    const int fd = open(name, O_RDONLY | O_CLOEXEC);
#endif
    if (fd < 0) {
        return std::string("cannot read ") + name + ": " + std::strerror(errno);
    }
    const std::string problem = DescribeLineRead(ReadPasswordLine(fd, password), name);
#if defined(_WIN32)
    _close(fd);
#else
    close(fd);
#endif
    return problem;
}

std::string ReadFromTerminal(const char* bundle, Password& password)
{
    const LineRead read =
        PromptPassword("Password for " + DisplayName(bundle) + " (Enter for none): ", password);
    // At the prompt, the end of the input (Ctrl-D) gives up rather than
    // passing on whatever was typed.
    if (read == LineRead::kEnd) {
        return "no password entered (the input ended at the prompt)";
    }
    return DescribeLineRead(read, "the password from the terminal");
}

// An empty string when the library can take the password, else the message.
std::string CheckPassword(const Password& password)
{
    if (password.size() > QVIKE_MAX_PASSWORD) {
        return "the password is longer than " + std::to_string(QVIKE_MAX_PASSWORD) +
               " bytes, the most the library takes";
    }
    // Every other byte is passed on as it is, Ctrl-Z included.
    for (std::size_t i = 0; i < password.size(); ++i) {
        if (password.data()[i] == '\0') {
            return "the password holds a NUL byte, which a bundle's password cannot hold";
        }
    }
    return {};
}

}  // namespace

std::string GetPassword(const Pkcs12Arguments& arguments, Password& password)
{
    std::string problem;
    if (arguments.PasswordFromStdin()) {
        problem = DescribeLineRead(ReadPasswordLine(0, password), "the password from standard input");
    } else if (arguments.passwordFile != nullptr) {
        problem = ReadFromFile(arguments.passwordFile, password);
    } else if (StdinIsTerminal()) {
        problem = ReadFromTerminal(arguments.in, password);
    }
    // With none of these, the password is the empty one.
    return problem.empty() ? CheckPassword(password) : problem;
}
