#include "password_input.h"

#include <cstring>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

bool ReadPasswordLine(std::FILE* stream, std::string& password)
{
    password.clear();
    for (int c = std::fgetc(stream); c != EOF && c != '\n'; c = std::fgetc(stream)) {
        password += static_cast<char>(c);
    }
    return std::ferror(stream) == 0;
}

#if defined(_WIN32)

bool PromptPassword(const std::string& prompt, std::string& password)
{
    HANDLE console = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &saved)) {
        return false;
    }
    SetConsoleMode(console, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    std::fputs(prompt.c_str(), stderr);
    const bool read = ReadPasswordLine(stdin, password);
    SetConsoleMode(console, saved);
    std::fputs("\n", stderr);
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    return read;
}

bool StdinIsTerminal()
{
    return _isatty(_fileno(stdin)) != 0;
}

#else

bool PromptPassword(const std::string& prompt, std::string& password)
{
    std::FILE* terminal = std::fopen("/dev/tty", "r+");
    if (terminal == nullptr) {
        return false;
    }
    const int fd = fileno(terminal);
    termios saved {};
    const bool canHide = tcgetattr(fd, &saved) == 0;
    if (canHide) {
        termios hidden = saved;
        hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(fd, TCSAFLUSH, &hidden);
    }
    std::fputs(prompt.c_str(), terminal);
    std::fflush(terminal);
    const bool read = ReadPasswordLine(terminal, password);
    if (canHide) {
        tcsetattr(fd, TCSAFLUSH, &saved);
    }
    std::fputs("\n", terminal);
    std::fclose(terminal);
    return read;
}

bool StdinIsTerminal()
{
    return isatty(STDIN_FILENO) != 0;
}

#endif

void WipePassword(std::string& password)
{
    volatile char* bytes = password.data();
    for (std::size_t i = 0; i < password.size(); ++i) {
        bytes[i] = '\0';
    }
    password.clear();
}
