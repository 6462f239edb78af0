/*
 * Asks the Restart Manager which processes use a file and joins their names and ids into one
 * string. ProgramsHoldingFile loads the library, starts a session, registers the file and lists
 * its holders, while ProgramFileName turns a process id into a file name. A failure on the way to
 * the list gives an empty result instead of an error.
 */
#include "file_holders.h"

#include <windows.h>
#include <restartmanager.h>

#include <vector>

#include "file_names.h"

namespace {

// The name of a program's file, without its folder; empty when it cannot be
// told (a process of another account).
std::string ProgramFileName(DWORD processId)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) {
        return {};
    }
    std::wstring path(32768, L'\0');
    // Goes in as the buffer's room and comes back as the number of characters written, without the
    // terminator.
    DWORD length = static_cast<DWORD>(path.size());
    const BOOL found = QueryFullProcessImageNameW(process, 0, path.data(), &length);
    CloseHandle(process);
    if (!found) {
        return {};
    }
    path.resize(length);
    // Turns "C:\Tools\edit.exe" into "edit.exe". Without a separator, find_last_of returns npos,
    // and npos + 1 wraps to 0, so the whole text is kept.
    return Utf8Name(path.substr(path.find_last_of(L"\\/") + 1));
}

}  // namespace

std::string ProgramsHoldingFile(const std::string& name)
{
    // rstrtmgr.dll from the system folder, loaded only when a replacement
    // failed: the program itself imports nothing more.
    HMODULE manager = LoadLibraryExW(L"rstrtmgr.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (manager == nullptr) {
        return {};
    }
    // decltype only takes the function's type from the header and does not evaluate the name, so
    // no import of it arises.
    const auto start = reinterpret_cast<decltype(&RmStartSession)>(
        reinterpret_cast<void*>(GetProcAddress(manager, "RmStartSession")));
    const auto registerFiles = reinterpret_cast<decltype(&RmRegisterResources)>(
        reinterpret_cast<void*>(GetProcAddress(manager, "RmRegisterResources")));
    const auto list = reinterpret_cast<decltype(&RmGetList)>(
        reinterpret_cast<void*>(GetProcAddress(manager, "RmGetList")));
    const auto end = reinterpret_cast<decltype(&RmEndSession)>(
        reinterpret_cast<void*>(GetProcAddress(manager, "RmEndSession")));
    std::string holders;
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (start != nullptr && registerFiles != nullptr && list != nullptr && end != nullptr &&
        start(&session, 0, key) == ERROR_SUCCESS) {
        wchar_t full[32768] = {};
        const std::wstring wide = WideName(name);
        // The file is registered by its full path, so a name relative to the current folder is
        // completed first.
        if (GetFullPathNameW(wide.c_str(), 32768, full, nullptr) != 0) {
            LPCWSTR files[] = {full};
            std::vector<RM_PROCESS_INFO> found(8);
            UINT needed = 0;
            // Goes into the list call as the room in found and comes back as the number of entries
            // filled, which bounds the loop.
            UINT count = static_cast<UINT>(found.size());
            DWORD reasons = 0;
            if (registerFiles(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS &&
                list(session, &needed, &count, found.data(), &reasons) == ERROR_SUCCESS) {
                for (UINT i = 0; i < count; ++i) {
                    const DWORD id = found[i].Process.dwProcessId;
                    std::string program = ProgramFileName(id);
                    // A process that cannot be opened still gets a name: the one the Restart
                    // Manager reports for it.
                    if (program.empty()) {
                        program = Utf8Name(found[i].strAppName);
                    }
                    holders += (holders.empty() ? "" : ", ") + program + " (process " + std::to_string(id) + ")";
                }
            }
        }
        // Once started, the session is ended whether or not the listing worked, and before
        // FreeLibrary, since end points into that library.
        end(session);
    }
    FreeLibrary(manager);
    return holders;
}
