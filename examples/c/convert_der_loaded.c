/*
 * A host that loads TRN46CE at run time (dlopen; LoadLibraryEx on Windows)
 * and converts one DER certificate file to a PEM file, as an existing host
 * does: with the original export QVIKE_DerToPem (the current directory must
 * be writable; a text of QVIKE_MAX_BYTES may have been cut). Where the
 * library has the file-free QVIKE_DerToPemEx, it is used instead: found by
 * name at run time, and left for the original when it answers
 * QVIKE_RUNNER_TOO_OLD (an older TRN46SL beside it).
 *
 *   convert_der_loaded CERT.der CERT.pem
 *
 * The library is TRN46CE_LIBRARY from the environment when that is set (a
 * full path), else libTRN46CE.so.1 through the system's search, which
 * includes this program's RUNPATH: CMakeLists.txt here sets it to the kit's
 * library folder. On Windows, TRN46CE.dll is loaded from this program's
 * folder or System32 only, and from a full path with its own folder
 * searched for TRN46SL.dll, never the current directory or PATH. Only the
 * header is needed to build it. From the repository's folder, with the kit
 * installed to /opt/trn46ce:
 *   $ cc examples/c/convert_der_loaded.c -I/opt/trn46ce/include -ldl -o build/convert_der_loaded
 *   $ TRN46CE_LIBRARY=/opt/trn46ce/lib/libTRN46CE.so.1 build/convert_der_loaded samples/sample-cert.der build/cert-loaded.pem
 */
#include <stdio.h>
#include <stdlib.h>

#include "trn46ce.h"

#if defined(_WIN32)
#  include <windows.h>
#  define DEFAULT_LIBRARY "TRN46CE.dll"
#  define DEFAULT_SEARCH "this program's folder and System32"
#else
#  include <dlfcn.h>
#  define DEFAULT_LIBRARY "libTRN46CE.so.1"
#  define DEFAULT_SEARCH "the system's search: this program's RUNPATH, LD_LIBRARY_PATH, the ld.so cache"
#endif

typedef int32_t(TRN46_CALL* DerToPemFunction)(const unsigned char*, int32_t, unsigned char*, int32_t*);
typedef int32_t(TRN46_CALL* DerToPemExFunction)(const uint8_t*, int32_t, char*, int32_t, int32_t*);

struct Library {
    DerToPemFunction derToPem;
    DerToPemExFunction derToPemEx; /* NULL in a library older than 1.2.0 */
};

/* Loads the library (path is a full path when fullPath is set) and finds
 * its exports; 0 with a message that says where it looked when it cannot. */
static int LoadLibraryExports(const char* path, int fullPath, const char* where, struct Library* library)
{
#if defined(_WIN32)
    /* A full path: its own folder is searched for TRN46SL.dll. A bare name:
     * only this program's folder and System32, never the current directory. */
    const DWORD search = fullPath ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32
                                  : LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
    HMODULE module = LoadLibraryExA(path, NULL, search);
    if (module == NULL) {
        fprintf(stderr, "the TRN46CE library was not found: tried %s (%s): Windows error %lu; set TRN46CE_LIBRARY "
                        "to its full path\n", path, where, (unsigned long)GetLastError());
        return 0;
    }
    library->derToPem = (DerToPemFunction)(void (*)(void))GetProcAddress(module, "QVIKE_DerToPem");
    library->derToPemEx = (DerToPemExFunction)(void (*)(void))GetProcAddress(module, "QVIKE_DerToPemEx");
#else
    void* module = dlopen(path, RTLD_NOW);
    (void)fullPath; /* a name with a slash is taken as a path, any other searched for */
    if (module == NULL) {
        fprintf(stderr, "the TRN46CE library was not found: tried %s (%s): %s; set TRN46CE_LIBRARY to its full "
                        "path\n", path, where, dlerror());
        return 0;
    }
    /* The POSIX way from an object pointer to a function pointer. */
    *(void**)&library->derToPem = dlsym(module, "QVIKE_DerToPem");
    *(void**)&library->derToPemEx = dlsym(module, "QVIKE_DerToPemEx");
#endif
    if (library->derToPem == NULL) {
        fprintf(stderr, "%s (%s) has no QVIKE_DerToPem: it is no TRN46CE library\n", path, where);
        return 0;
    }
    return 1;
}

/* The text through QVIKE_DerToPemEx into a buffer of its size; NULL with
 * *result set when it fails. */
static char* ConvertEx(const struct Library* library, const unsigned char* der, int32_t derLength,
                       int32_t* pemLength, int32_t* result)
{
    char* pem = NULL;
    int32_t capacity = 4096;
    do {
        free(pem);
        pem = (char*)malloc((size_t)capacity);
        if (pem == NULL) {
            *result = QVIKE_BUFFER_TOO_SMALL;
            return NULL;
        }
        *result = library->derToPemEx(der, derLength, pem, capacity, pemLength);
        capacity = *pemLength;
    } while (*result == QVIKE_BUFFER_TOO_SMALL);
    if (*result != QVIKE_OK) {
        free(pem);
        return NULL;
    }
    return pem;
}

int main(int argc, char** argv)
{
    static unsigned char der[QVIKE_MAX_INPUT_EX + 1];
    static unsigned char original[QVIKE_MAX_BYTES];
    const char* named = getenv("TRN46CE_LIBRARY");
    struct Library library = {NULL, NULL};
    unsigned char* pem = NULL;
    char* allocated = NULL;
    size_t derLength;
    int32_t pemLength = 0;
    int32_t result = QVIKE_RUNNER_TOO_OLD;
    FILE* file;

    if (argc != 3) {
        fprintf(stderr, "usage: convert_der_loaded CERT.der CERT.pem\n");
        return 2;
    }
    if (named != NULL && named[0] != '\0' ? !LoadLibraryExports(named, 1, "TRN46CE_LIBRARY", &library)
                                          : !LoadLibraryExports(DEFAULT_LIBRARY, 0, DEFAULT_SEARCH, &library)) {
        return 1;
    }
    file = fopen(argv[1], "rb");
    if (file == NULL) {
        perror(argv[1]);
        return 1;
    }
    derLength = fread(der, 1, sizeof der, file);
    fclose(file);

    if (library.derToPemEx != NULL) {
        allocated = ConvertEx(&library, der, (int32_t)derLength, &pemLength, &result);
        pem = (unsigned char*)allocated;
    }
    if (result == QVIKE_RUNNER_TOO_OLD) {
        /* The original export: an output buffer of QVIKE_MAX_BYTES, working
         * files in the current directory. */
        result = library.derToPem(der, (int32_t)derLength, original, &pemLength);
        pem = original;
        if (result == QVIKE_OK && (pemLength == 0 || pemLength == QVIKE_MAX_BYTES)) {
            fprintf(stderr, "%s: %s\n", argv[1],
                    pemLength == 0 ? "no PEM text came back (is the current directory writable?)"
                                   : "the PEM text may have been cut");
            return 1;
        }
    }
    if (result != QVIKE_OK) {
        fprintf(stderr, "%s: %s (result %d)\n", argv[1], QVIKE_ResultText(result), (int)result);
        return 1;
    }

    file = fopen(argv[2], "wb");
    if (file == NULL || fwrite(pem, 1, (size_t)pemLength, file) != (size_t)pemLength || fclose(file) != 0) {
        perror(argv[2]);
        free(allocated);
        return 1;
    }
    printf("%s: %d bytes of PEM text (%s)\n", argv[2], (int)pemLength,
           pem == original ? "QVIKE_DerToPem" : "QVIKE_DerToPemEx");
    free(allocated);
    return 0;
}
