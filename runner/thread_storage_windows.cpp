#include "thread_storage.h"

#include <cstddef>

#include <windows.h>

namespace {

constexpr std::size_t kWords = static_cast<std::size_t>(ThreadWord::kCount);

// The system's slots of the words: taken when the runner is loaded (none
// taken, TLS_OUT_OF_INDEXES, fails every call), given back when it is
// unloaded.
struct Slots {
    DWORD index[kWords];

    Slots()
    {
        for (DWORD& slot : index) {
            slot = TlsAlloc();
        }
    }

    ~Slots()
    {
        for (DWORD slot : index) {
            if (slot != TLS_OUT_OF_INDEXES) {
                TlsFree(slot);
            }
        }
    }

    Slots(const Slots&) = delete;
    Slots& operator=(const Slots&) = delete;
};
Slots slots;

}  // namespace

bool HasThreadStorage()
{
    // Setting each word to what it holds makes the thread's block of later
    // slots, where a word has one of those.
    for (DWORD slot : slots.index) {
        if (slot == TLS_OUT_OF_INDEXES || !TlsSetValue(slot, TlsGetValue(slot))) {
            return false;
        }
    }
    return true;
}

std::uintptr_t ThreadWordValue(ThreadWord word)
{
    return reinterpret_cast<std::uintptr_t>(TlsGetValue(slots.index[static_cast<std::size_t>(word)]));
}

void SetThreadWord(ThreadWord word, std::uintptr_t value)
{
    TlsSetValue(slots.index[static_cast<std::size_t>(word)], reinterpret_cast<void*>(value));
}
