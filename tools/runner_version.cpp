#include "runner_version.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "runner_version_entry.h"

namespace {

#if defined(_WIN32)

std::string Utf8(const std::wstring& text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                            nullptr);
    }
    return bytes;
}

// The full path of a loaded module; empty when it cannot be told.
std::wstring ModulePath(HMODULE module)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        if (path.size() >= 32768) {
            return {};
        }
        path.resize(path.size() * 2);
    }
}

#endif

}  // namespace

RunnerFound FindRunner()
{
    RunnerFound runner;
#if defined(_WIN32)
    // TRN46CE.dll loads TRN46SL.dll from its own folder, and only from
    // there: the front end looks at the same place. The runner's version
    // entry has no name, only its ordinal.
    std::wstring path = ModulePath(GetModuleHandleW(L"TRN46CE.dll"));
    path.resize(path.find_last_of(L"\\/") + 1);
    path += L"TRN46SL.dll";
    runner.path = Utf8(path);
    HMODULE loaded = GetModuleHandleW(path.c_str());
    if (loaded == nullptr) {
        loaded = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    runner.present = loaded != nullptr;
    const auto entry = loaded == nullptr ? nullptr
                                         : reinterpret_cast<Trn46slOpenSslVersionEntry>(reinterpret_cast<void*>(
                                               GetProcAddress(loaded, MAKEINTRESOURCEA(TRN46SL_OPENSSL_VERSION_ORDINAL))));
#else
    // The library is linked against its runner, so it is loaded (the
    // program would not have started without it). Its version entry is
    // looked up when the program runs, not bound when it starts: a runner of
    // an older release has none.
    Dl_info info {};
    void* runTool = dlsym(RTLD_DEFAULT, "TRN46SL_RunTool");
    if (runTool != nullptr && dladdr(runTool, &info) != 0 && info.dli_fname != nullptr) {
        runner.path = info.dli_fname;
    }
    runner.present = runTool != nullptr;
    const auto entry = reinterpret_cast<Trn46slOpenSslVersionEntry>(dlsym(RTLD_DEFAULT, "TRN46SL_OpenSslVersion"));
#endif
    const char* version = entry != nullptr ? entry() : nullptr;
    runner.openSslVersion = version != nullptr ? version : "";
    return runner;
}

std::string RunnerMissingMessage(const RunnerFound& runner)
{
    return "the tool runner TRN46SL is missing: it was looked for at " + runner.path +
           ", beside the library; install both libraries of one package side by side";
}
