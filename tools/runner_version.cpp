#include "runner_version.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#include "runner_version_entry.h"

std::string RunnerOpenSslVersion()
{
#if defined(_WIN32)
    // The runner that TRN46CE.dll uses: the one already loaded, or else the
    // one beside this program, by its full path. Its entry has no name, only
    // its ordinal.
    HMODULE runner = GetModuleHandleW(L"TRN46SL.dll");
    if (runner == nullptr) {
        wchar_t path[MAX_PATH] = {};
        const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring folder(path, length);
        folder.resize(folder.find_last_of(L"\\/") + 1);
        runner = LoadLibraryExW((folder + L"TRN46SL.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    const auto entry = runner == nullptr ? nullptr
                                         : reinterpret_cast<Trn46slOpenSslVersionEntry>(reinterpret_cast<void*>(
                                               GetProcAddress(runner, MAKEINTRESOURCEA(TRN46SL_OPENSSL_VERSION_ORDINAL))));
    const char* version = entry != nullptr ? entry() : nullptr;
#else
    const char* version = TRN46SL_OpenSslVersion();
#endif
    return version != nullptr ? version : "";
}
