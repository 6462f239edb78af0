// The library's entry routine on Windows. The library keeps no state and
// holds nothing between calls, so there is nothing to set up or tear down:
// every reason it is called for reports success.
#if defined(_WIN32)

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}

#endif
