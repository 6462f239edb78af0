#include "diagnostics.h"

#include <cstdarg>
#include <cstdio>

#include <openssl/err.h>

#include "openssl_ptr.h"
#include "private_file.h"
#include "work_names.h"

void Report(const char* format, ...)
{
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);

    BioPtr queued(BIO_new(BIO_s_mem()));
    if (queued != nullptr) {
        ERR_print_errors(queued.get());
    }
    ERR_clear_error();

    // Appended: the library holds the file open while the runner works.
    std::FILE* file = OpenPrivateFile(kDiagnosticsFile, PrivateFileMode::Append);
    if (file == nullptr) {
        return;
    }
    std::fprintf(file, "%s\n", line);
    char* text = nullptr;
    const long length = queued != nullptr ? BIO_get_mem_data(queued.get(), &text) : 0;
    if (length > 0) {
        std::fwrite(text, 1, static_cast<std::size_t>(length), file);
    }
    std::fclose(file);
}
