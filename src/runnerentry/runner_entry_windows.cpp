// On Windows TRN46CE loads TRN46SL.dll from its own folder when a call first
// needs it, and keeps it loaded for the life of the process once it has it.
// A load that failed is kept nowhere: short of memory, the system cannot map
// the DLL or set up one it depends on, and the next call, made when memory
// is back, loads it. The state is atomics alone: the threads runtime's
// once-only and lock objects allocate on first use, and would fail (or
// crash) in just the call that is short of memory.
#include "runner_entry.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>

namespace {

// The longest path Windows knows, in wide characters.
constexpr DWORD kLongestPath = 32768;
constexpr wchar_t kRunnerName[] = L"TRN46SL.dll";

std::atomic<HMODULE> loadedRunner {nullptr};

// Whether a failed load or look-up ran out of something the process may get
// back (memory, address space, quota; a DLL whose set-up failed for want of
// them), rather than finding no runner: the file is not there or is no DLL
// of this kind, or one of its imports is missing.
bool IsResourceFailure(DWORD error)
{
    switch (error) {
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_COMMITMENT_LIMIT:
    case ERROR_COMMITMENT_MINIMUM:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_NONPAGED_SYSTEM_RESOURCES:
    case ERROR_PAGED_SYSTEM_RESOURCES:
    case ERROR_WORKING_SET_QUOTA:
    case ERROR_PAGEFILE_QUOTA:
    case ERROR_NOT_ENOUGH_QUOTA:
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_DLL_INIT_FAILED:
        return true;
    default:
        return false;
    }
}

int32_t FailureOf(DWORD error)
{
    return IsResourceFailure(error) ? QVIKE_OUT_OF_RESOURCES : QVIKE_RUNNER_MISSING;
}

// Writes the full path of TRN46SL.dll in this library's own folder to path
// (of kLongestPath wide characters). False, with failure set, when it
// cannot be told.
bool RunnerPath(wchar_t* path, int32_t& failure)
{
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&RunnerPath), &self)) {
        failure = FailureOf(GetLastError());
        return false;
    }
    const DWORD length = GetModuleFileNameW(self, path, kLongestPath);
    if (length == 0 || length >= kLongestPath) {
        failure = length == 0 ? FailureOf(GetLastError()) : QVIKE_RUNNER_MISSING;
        return false;
    }
    // The folder, with its last separator, then the runner's name.
    DWORD folder = length;
    while (folder > 0 && path[folder - 1] != L'\\' && path[folder - 1] != L'/') {
        --folder;
    }
    constexpr DWORD kNameSize = sizeof kRunnerName / sizeof kRunnerName[0];
    if (folder == 0 || folder + kNameSize > kLongestPath) {
        failure = QVIKE_RUNNER_MISSING;
        return false;
    }
    for (DWORD i = 0; i < kNameSize; ++i) {
        path[folder + i] = kRunnerName[i];
    }
    return true;
}

// Loads TRN46SL.dll from this library's own folder. Its own imports are
// system DLLs, found in the system folder; where the system does not know
// the search flags (Windows 7 without its update), the full path still keeps
// the search away from TRN46SL.dll. Null, with failure set, when it cannot.
// The path's buffer comes from the C heap, whose failure is a null pointer:
// the C++ runtime's allocation, even its nothrow form, throws inside, and a
// throw needs memory of its own.
HMODULE LoadRunner(int32_t& failure)
{
    auto* path = static_cast<wchar_t*>(std::malloc(kLongestPath * sizeof(wchar_t)));
    if (path == nullptr) {
        failure = QVIKE_OUT_OF_RESOURCES;
        return nullptr;
    }
    HMODULE loaded = nullptr;
    if (RunnerPath(path, failure)) {
        loaded = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (loaded == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
            loaded = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        }
        if (loaded == nullptr) {
            failure = FailureOf(GetLastError());
        }
    }
    std::free(path);
    return loaded;
}

// The runner, loaded by this call or an earlier one. Threads that load it
// at the same time each get a reference; the first one kept stays, and the
// others let theirs go.
HMODULE Runner(int32_t& failure)
{
    HMODULE runner = loadedRunner.load(std::memory_order_acquire);
    if (runner != nullptr) {
        return runner;
    }
    HMODULE loaded = LoadRunner(failure);
    if (loaded == nullptr) {
        return nullptr;
    }
    if (!loadedRunner.compare_exchange_strong(runner, loaded, std::memory_order_acq_rel)) {
        FreeLibrary(loaded);
        return runner;
    }
    return loaded;
}

// An entry of the runner by its ordinal, through void*: the cast from
// FARPROC to the entry's own type that compilers take without a warning.
// A runner without it is an older one.
void* RunnerEntry(WORD ordinal, int32_t& failure)
{
    HMODULE runner = Runner(failure);
    if (runner == nullptr) {
        return nullptr;
    }
    void* entry = reinterpret_cast<void*>(GetProcAddress(runner, MAKEINTRESOURCEA(ordinal)));
    if (entry == nullptr) {
        failure = IsResourceFailure(GetLastError()) ? QVIKE_OUT_OF_RESOURCES : QVIKE_RUNNER_TOO_OLD;
    }
    return entry;
}

}  // namespace

RunToolEntry FindToolRunner()
{
    int32_t failure = 0;
    return reinterpret_cast<RunToolEntry>(RunnerEntry(1, failure));
}

ConvertInMemoryEntry FindInMemoryEntry(int32_t& failure)
{
    return reinterpret_cast<ConvertInMemoryEntry>(RunnerEntry(2, failure));
}
