#include "diagnostics.h"

#include <cstdarg>
#include <cstdio>

#include <openssl/err.h>

#include "openssl_ptr.h"
#include "private_file.h"
#include "work_names.h"

namespace {

thread_local bool diagnosticsDropped = false;

}  // namespace

NoDiagnostics::NoDiagnostics() : previous_(diagnosticsDropped)
{
    diagnosticsDropped = true;
}

NoDiagnostics::~NoDiagnostics()
{
    diagnosticsDropped = previous_;
}

void Report(const char* format, ...)
{
    if (diagnosticsDropped) {
        ERR_clear_error();
        return;
    }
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
