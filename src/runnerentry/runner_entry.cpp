#include "runner_entry.h"

#if defined(_WIN32)
#include <windows.h>

#include <string>
#else
#include <dlfcn.h>
#endif

namespace {

#if defined(_WIN32)

// The full path of the folder that holds this library, with its last
// separator; empty when it cannot be told.
std::wstring OwnFolder()
{
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&OwnFolder), &self)) {
        return {};
    }
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        if (path.size() >= 32768) {
            return {};
        }
        path.resize(path.size() * 2);
    }
    const std::size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1);
}

// TRN46SL.dll from this library's own folder, loaded once and kept for the
// life of the process. Its own imports are system DLLs, found in the system
// folder; where the system does not know the search flags (Windows 7 without
// its update), the full path still keeps the search away from TRN46SL.dll.
HMODULE Runner()
{
    static const HMODULE runner = [] {
        const std::wstring folder = OwnFolder();
        if (folder.empty()) {
            return HMODULE {};
        }
        const std::wstring path = folder + L"TRN46SL.dll";
        HMODULE loaded =
            LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (loaded == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
            loaded = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        }
        return loaded;
    }();
    return runner;
}

// An entry of the runner by its ordinal, through void*: the cast from
// FARPROC to the entry's own type that compilers take without a warning.
void* RunnerEntry(WORD ordinal)
{
    HMODULE runner = Runner();
    return runner != nullptr ? reinterpret_cast<void*>(GetProcAddress(runner, MAKEINTRESOURCEA(ordinal))) : nullptr;
}

#else

// The in-memory entry of the runner library that provides ordinal 1's
// entry: the one TRN46CE was bound to, wherever the loader found it.
void* InMemoryEntry()
{
    Dl_info info {};
    if (dladdr(reinterpret_cast<void*>(&TRN46SL_RunTool), &info) == 0 || info.dli_fname == nullptr) {
        return nullptr;
    }
    void* runner = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (runner == nullptr) {
        return nullptr;
    }
    void* entry = dlsym(runner, "TRN46SL_ConvertInMemory");
    // Only the reference this lookup took goes: the runner stays loaded as
    // TRN46CE's dependency.
    dlclose(runner);
    return entry;
}

#endif

}  // namespace

RunToolEntry FindToolRunner()
{
#if defined(_WIN32)
    static const RunToolEntry entry = reinterpret_cast<RunToolEntry>(RunnerEntry(1));
    return entry;
#else
    return &TRN46SL_RunTool;
#endif
}

ConvertInMemoryEntry FindInMemoryEntry()
{
#if defined(_WIN32)
    static const ConvertInMemoryEntry entry = reinterpret_cast<ConvertInMemoryEntry>(RunnerEntry(2));
#else
    static const ConvertInMemoryEntry entry = reinterpret_cast<ConvertInMemoryEntry>(InMemoryEntry());
#endif
    return entry;
}

bool RunnerLoaded()
{
#if defined(_WIN32)
    return Runner() != nullptr;
#else
    return true;
#endif
}
