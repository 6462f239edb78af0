#include "diagnostics.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include <openssl/err.h>

#include "openssl_ptr.h"
#include "private_file.h"
#include "thread_storage.h"
#include "work_names.h"

namespace {

bool DiagnosticsDropped()
{
    return ThreadWordValue(ThreadWord::kDiagnosticsDropped) != 0;
}

bool AllocationFailedHere()
{
    return ThreadWordValue(ThreadWord::kAllocationFailed) != 0;
}

void SetAllocationFailed(bool failed)
{
    SetThreadWord(ThreadWord::kAllocationFailed, failed ? 1 : 0);
}

// Whether an error says that libcrypto ran out of memory: an allocation
// that failed, an object whose lock could not be made (that is "init
// failed"), or the system's ENOMEM.
bool SaysOutOfMemory(unsigned long error)
{
    const int reason = ERR_GET_REASON(error);
    if (ERR_SYSTEM_ERROR(error)) {
        return reason == ENOMEM;
    }
    return reason == ERR_R_MALLOC_FAILURE || reason == ERR_R_INIT_FAIL;
}

// Empties libcrypto's error queue, noting whether it said that memory ran
// out.
void DropQueuedErrors()
{
    for (unsigned long error = ERR_get_error(); error != 0; error = ERR_get_error()) {
        if (SaysOutOfMemory(error)) {
            SetAllocationFailed(true);
        }
    }
}

}  // namespace

NoDiagnostics::NoDiagnostics()
    : previous_(DiagnosticsDropped()), previousAllocationFailed_(AllocationFailedHere()), previousErrno_(errno)
{
    SetThreadWord(ThreadWord::kDiagnosticsDropped, 1);
    SetAllocationFailed(false);
    errno = 0;
}

NoDiagnostics::~NoDiagnostics()
{
    SetThreadWord(ThreadWord::kDiagnosticsDropped, previous_ ? 1 : 0);
    SetAllocationFailed(previousAllocationFailed_);
    errno = previousErrno_;
}

bool NoDiagnostics::AllocationFailed() const
{
    // The C library's allocator says ENOMEM where it fails, also where
    // libcrypto passes the failure on under another name, or none.
    const bool allocatorFailed = errno == ENOMEM;
    DropQueuedErrors();
    return allocatorFailed || AllocationFailedHere();
}

void Report(const char* format, ...)
{
    if (DiagnosticsDropped()) {
        DropQueuedErrors();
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
