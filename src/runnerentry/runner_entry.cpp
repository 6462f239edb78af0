#include "runner_entry.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

ConvertInMemoryEntry LookUpInMemoryEntry()
{
#if defined(_WIN32)
    // The runner module that the import of ordinal 1 bound to.
    HMODULE runner = GetModuleHandleW(L"TRN46SL.dll");
    if (runner == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<ConvertInMemoryEntry>(
        reinterpret_cast<void*>(GetProcAddress(runner, MAKEINTRESOURCEA(2))));
#else
    // The runner library that provides ordinal 1's entry: the one TRN46CE
    // was bound to, wherever the loader found it.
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
    return reinterpret_cast<ConvertInMemoryEntry>(entry);
#endif
}

}  // namespace

ConvertInMemoryEntry FindInMemoryEntry()
{
    static const ConvertInMemoryEntry entry = LookUpInMemoryEntry();
    return entry;
}
