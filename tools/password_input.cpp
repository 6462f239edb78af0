#include "password_input.h"

#include <cerrno>
#include <cstdio>

#include "stop_signals.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>
#endif

bool Password::Append(unsigned char octet)
{
    if (size_ == kMaxLine) {
        return false;
    }
    bytes_[size_++] = octet;
    return true;
}

void Password::DropTrailingCarriageReturn()
{
    if (size_ > 0 && bytes_[size_ - 1] == '\r') {
        bytes_[--size_] = 0;
    }
}

void Password::Wipe()
{
    volatile unsigned char* bytes = bytes_;
    for (std::size_t i = 0; i < kMaxLine; ++i) {
        bytes[i] = 0;
    }
    size_ = 0;
}

namespace {

#if defined(_WIN32)

// One byte from the descriptor: 1, 0 at the end of the input, -1 on an error.
int ReadByte(int fd, unsigned char& octet)
{
    return _read(fd, &octet, 1);
}

#else

// One byte from the descriptor: 1, 0 at the end of the input, -1 on an
// error. SIGINT and SIGTERM are let in only while it waits for input, so a
// stop signal that came before the wait ends it at once.
int ReadByte(int fd, unsigned char& octet)
{
    const StopSignalsHeld held;
    if (StopSignal() != 0) {
        errno = EINTR;
        return -1;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    if (pselect(fd + 1, &readable, nullptr, nullptr, nullptr, held.unblocked()) < 0) {
        return -1;
    }
    return static_cast<int>(read(fd, &octet, 1));
}

#endif

}  // namespace

LineRead ReadPasswordLine(int fd, Password& password)
{
    password.Wipe();
    for (;;) {
        unsigned char octet = 0;
        const int count = ReadByte(fd, octet);
        if (count < 0 && errno == EINTR) {
            if (StopSignal() != 0) {
                password.Wipe();
                return LineRead::kStopped;
            }
            continue;
        }
        if (count < 0) {
            password.Wipe();
            return LineRead::kError;
        }
        if (count == 0 || octet == '\n') {
            password.DropTrailingCarriageReturn();
            return count == 0 ? LineRead::kEnd : LineRead::kLine;
        }
        if (!password.Append(octet)) {
            password.Wipe();
            return LineRead::kTooLong;
        }
    }
}

#if defined(_WIN32)

LineRead PromptPassword(const std::string& prompt, Password& password)
{
    HANDLE console = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &saved)) {
        return LineRead::kError;
    }
    SetConsoleMode(console, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    std::fputs(prompt.c_str(), stderr);
    const LineRead read = ReadPasswordLine(_fileno(stdin), password);
    SetConsoleMode(console, saved);
    std::fputs("\n", stderr);
    return read;
}

// Only a console counts: _isatty holds for every character device, NUL and
// serial ports too, where there is no one to ask.
bool StdinIsTerminal()
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

#else

namespace {

void WriteText(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t count = write(fd, text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return;
        }
        done += static_cast<std::size_t>(count);
    }
}

// Sets the terminal's modes, again when a signal interrupts the wait for its
// output to drain.
void SetModes(int fd, const termios& modes)
{
    while (tcsetattr(fd, TCSAFLUSH, &modes) != 0 && errno == EINTR) {
    }
}

}  // namespace

LineRead PromptPassword(const std::string& prompt, Password& password)
{
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return LineRead::kError;
    }
    termios saved {};
    const bool canHide = tcgetattr(fd, &saved) == 0;
    if (canHide) {
        termios hidden = saved;
        hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        SetModes(fd, hidden);
    }
    WriteText(fd, prompt);
    const LineRead read = ReadPasswordLine(fd, password);
    const int readError = errno;
    if (canHide) {
        SetModes(fd, saved);
    }
    WriteText(fd, "\n");
    close(fd);
    errno = readError;
    return read;
}

bool StdinIsTerminal()
{
    return isatty(STDIN_FILENO) != 0;
}

#endif
