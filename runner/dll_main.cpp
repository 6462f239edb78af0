// The runner's entry routine on Windows. libcrypto is linked into this DLL,
// so nothing else tells it when a calling thread ends: libcrypto keeps each
// thread's state (its error queue, its default context, the locks and
// buffers of the calls it made) until it is told, and a host whose threads
// come and go would grow by that state with every thread it ever had. The
// end of each thread is passed on here. The runner's own per-thread words
// (thread_storage.h) hold nothing to free. Each thread that starts has the
// C runtime's data made for it (runtime_thread_data.h).
#include <windows.h>

#include <openssl/crypto.h>

#include "runtime_thread_data.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_THREAD_ATTACH) {
        MakeRuntimeThreadData();
    } else if (reason == DLL_THREAD_DETACH) {
        OPENSSL_thread_stop();
    }
    return TRUE;
}
