// The tool runner's entry: checks the argument vector, runs the named OpenSSL
// command in-process on a libcrypto context of the runner's own, and returns
// its status.
#include <cstring>

#include <openssl/err.h>

#include "boundary.h"
#include "contexts.h"
#include "diagnostics.h"
#include "thread_storage.h"
#include "tool_commands.h"
#include "tool_runner.h"

namespace {

struct Command {
    const char* name;
    int (*run)(int argc, const char* const* argv);
    // The context it runs on: "x509" needs no algorithm, so it never sets
    // up the providers.
    OSSL_LIB_CTX* (*context)();
};

constexpr Command kCommands[] = {
    {"x509", RunX509Command, KeylessContext},
    {"pkcs12", RunPkcs12Command, RunnerContext},
};

const Command* FindCommand(const char* name)
{
    for (const Command& command : kCommands) {
        if (std::strcmp(command.name, name) == 0) {
            return &command;
        }
    }
    return nullptr;
}

int32_t RunTool(int32_t count, const char* const* vector)
{
    if (!HasThreadStorage()) {
        Report("Out of memory: the calling thread has no storage for the runner");
        return 1;
    }
    if (vector == nullptr || count < 2) {
        Report("No command given");
        return 1;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (vector[i] == nullptr) {
            Report("Argument %d of %d is missing", static_cast<int>(i), static_cast<int>(count));
            return 1;
        }
    }
    const Command* command = FindCommand(vector[1]);
    if (command == nullptr) {
        Report("Unknown command: %s", vector[1]);
        return 1;
    }
    OSSL_LIB_CTX* context = command->context();
    if (context == nullptr) {
        Report("Could not set up libcrypto");
        return 1;
    }
    // Everything the command does runs on that context; the thread's
    // previous default comes back afterwards.
    ERR_clear_error();
    int status = 1;
    {
        DefaultContext scope(context);
        status = command->run(count - 2, vector + 2);
    }
    ERR_clear_error();
    return status;
}

}  // namespace

extern "C" TRN46SL_API int32_t TRN46_CALL TRN46SL_RunTool(int32_t count, const char* const* vector)
{
    // A failed status, whatever the diagnostics file holds.
    return CaughtAtBoundary(1, [&] { return RunTool(count, vector); });
}
