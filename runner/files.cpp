#include "files.h"

#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "diagnostics.h"
#include "private_file.h"
#include "trn46ce.h"

namespace {

// The largest input file the runner reads: that of the in-memory entry.
constexpr long kMaxInputBytes = QVIKE_MAX_INPUT_EX;

}  // namespace

bool ReadInputFile(const char* command, const char* name, Secret& content)
{
    std::FILE* file = OpenPlainFileForReading(name);
    if (file == nullptr) {
        Report("%s: Could not open %s for reading", command, name);
        return false;
    }
    // The whole file goes into content at its final size, read unbuffered.
    std::setvbuf(file, nullptr, _IONBF, 0);
    const long size = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
    bool read = size >= 0 && size <= kMaxInputBytes && std::fseek(file, 0, SEEK_SET) == 0;
    if (read) {
        read = content.Resize(static_cast<std::size_t>(size)) &&
               std::fread(content.text.data(), 1, content.text.size(), file) == content.text.size() &&
               std::fgetc(file) == EOF && !std::ferror(file);
    }
    std::fclose(file);
    if (!read) {
        Report("%s: Could not read %s", command, name);
    }
    return read;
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
