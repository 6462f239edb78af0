// Getting a password for trn46ce without it ever standing on the command line.
#pragma once

#include <cstddef>
#include <string>

// A password in a fixed buffer, so that no copy of it is left behind by a
// buffer that grew; its bytes are overwritten when it goes.
class Password {
public:
    // The longest line read as a password; a longer one is refused without
    // reading on.
    static constexpr std::size_t kMaxLine = 1024;

    Password() = default;
    ~Password() { Wipe(); }
    Password(const Password&) = delete;
    Password& operator=(const Password&) = delete;

    const unsigned char* data() const { return bytes_; }
    std::size_t size() const { return size_; }

    // Adds a byte; false when the buffer is full.
    bool Append(unsigned char byte);
    // Drops one carriage return at the end (a line written on Windows).
    void DropTrailingCarriageReturn();
    // Overwrites every byte and empties the password.
    void Wipe();

private:
    unsigned char bytes_[kMaxLine] = {};
    std::size_t size_ = 0;
};

enum class LineRead {
    kLine,     // a line, ended by a line feed
    kEnd,      // the input ended first (what came before it is kept)
    kTooLong,  // more than Password::kMaxLine bytes before the line end
    kError,    // a read error; errno says which
    kStopped,  // SIGINT or SIGTERM came (see stop_signals.h)
};

// Reads one line from the descriptor into password, one byte at a time, so
// that nothing past the line is taken from the input and no stream buffer
// holds a copy. The line feed is not kept, nor one carriage return before it.
LineRead ReadPasswordLine(int fd, Password& password);

// Asks for the password on the terminal with echo off, and turns echo back
// on whatever happens, a signal included. kError when there is no terminal.
LineRead PromptPassword(const std::string& prompt, Password& password);

// Whether standard input is a terminal (on Windows: a console).
bool StdinIsTerminal();
