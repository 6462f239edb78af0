/*
 * A TRN46SL.dll that somebody planted in a folder they may write: the current
 * folder of a host. Loaded into a process, it leaves the file "planted-ran"
 * in the current folder; its entries fail every call.
 */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        HANDLE marker = CreateFileA("planted-ran", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        if (marker != INVALID_HANDLE_VALUE) {
            CloseHandle(marker);
        }
    }
    return TRUE;
}

int __stdcall PlantedRunTool(int count, const char* const* vector)
{
    (void)count;
    (void)vector;
    return 99;
}

int __stdcall PlantedConvert(int operation, const void* input, int inputLength, const char* password,
                             int passwordLength, char* first, int firstCapacity, int* firstLength, char* second,
                             int secondCapacity, int* secondLength)
{
    (void)operation, (void)input, (void)inputLength, (void)password, (void)passwordLength, (void)first;
    (void)firstCapacity, (void)firstLength, (void)second, (void)secondCapacity, (void)secondLength;
    return 99;
}
