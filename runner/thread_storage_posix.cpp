#include "thread_storage.h"

#include <cstddef>

namespace {

thread_local __attribute__((tls_model("initial-exec"))) std::uintptr_t words[static_cast<std::size_t>(
    ThreadWord::kCount)];

}  // namespace

bool HasThreadStorage()
{
    return true;
}

std::uintptr_t ThreadWordValue(ThreadWord word)
{
    return words[static_cast<std::size_t>(word)];
}

void SetThreadWord(ThreadWord word, std::uintptr_t value)
{
    words[static_cast<std::size_t>(word)] = value;
}
