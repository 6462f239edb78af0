// The library's entry routine on Windows. The library keeps no state and
// holds nothing between calls, so there is nothing to set up or tear down:
// every reason it is called for reports success. Each thread that starts
// has the C runtime's data made for it (runtime_thread_data.h).
#if defined(_WIN32)

#include <windows.h>

#include "runtime_thread_data.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_THREAD_ATTACH) {
        MakeRuntimeThreadData();
    }
    return TRUE;
}

#endif
