#include "files.h"

#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "diagnostics.h"
#include "private_file.h"

BioPtr OpenInputFile(const char* command, const char* name)
{
    // Opened as the library opens what it reads: no link followed, no pipe
    // waited on, a handle no child process inherits, and on Windows shared
    // with nobody while it is read.
    std::FILE* file = OpenPlainFileForReading(name);
    BioPtr input(file != nullptr ? BIO_new_fp(file, BIO_CLOSE) : nullptr);
    if (input == nullptr && file != nullptr) {
        std::fclose(file);
    }
    if (input == nullptr) {
        Report("%s: Could not open %s for reading", command, name);
    }
    return input;
}

bool WriteOutputFile(const char* command, const char* name, BIO* content, bool holdsSecret)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(content, &data);
    std::FILE* file = OpenPrivateFile(name, holdsSecret ? PrivateFileMode::CreateNew : PrivateFileMode::Truncate);
    if (file == nullptr) {
        Report("%s: Could not open %s for writing", command, name);
        return false;
    }
    if (holdsSecret) {
        std::setvbuf(file, nullptr, _IONBF, 0);
    }
#if defined(_WIN32)
    // PEM is text: on Windows its lines end in CR LF, as the command line
    // writes them.
    _setmode(_fileno(file), _O_TEXT);
#endif
    const auto wanted = static_cast<std::size_t>(length > 0 ? length : 0);
    const bool written = wanted == 0 || std::fwrite(data, 1, wanted, file) == wanted;
    if (std::fclose(file) != 0 || !written) {
        RemovePlainFile(name);
        Report("%s: Could not write %s", command, name);
        return false;
    }
    return true;
}
