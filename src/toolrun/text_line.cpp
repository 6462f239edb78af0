#include "text_line.h"

namespace {

constexpr int kEndOfText = 0x1A;

// The next character as text mode delivers it, or EOF.
int NextTextChar(std::FILE* file)
{
    const int c = std::fgetc(file);
    if (c == kEndOfText) {
        return EOF;
    }
    if (c == '\r') {
        const int next = std::fgetc(file);
        if (next == '\n') {
            return '\n';
        }
        if (next != EOF) {
            std::ungetc(next, file);
        }
    }
    return c;
}

}  // namespace

bool ReadTextLine(std::FILE* file, char* buffer, int limit)
{
    int stored = 0;
    while (stored < limit - 1) {
        const int c = NextTextChar(file);
        if (c == EOF) {
            break;
        }
        buffer[stored++] = static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    buffer[stored] = '\0';
    return stored > 0;
}
