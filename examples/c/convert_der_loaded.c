/*
 * A host that loads TRN46CE at run time (dlopen; LoadLibrary on Windows) and
 * converts one DER certificate file to a PEM file.
 *
 *   convert_der_loaded CERT.der CERT.pem
 *
 * The library is TRN46CE_LIBRARY from the environment when that is set, else
 * libTRN46CE.so.1 (TRN46CE.dll on Windows) through the system's usual search.
 * Only the header is needed to build it.
 */
#include <stdio.h>
#include <stdlib.h>

#include "trn46ce.h"

#if defined(_WIN32)
#  include <windows.h>
#  define DEFAULT_LIBRARY "TRN46CE.dll"
#else
#  include <dlfcn.h>
#  define DEFAULT_LIBRARY "libTRN46CE.so.1"
#endif

typedef int32_t(TRN46_CALL* DerToPemFunction)(const unsigned char*, int32_t, unsigned char*, int32_t*);

/* QVIKE_DerToPem from the library, or NULL with a message. */
static DerToPemFunction LoadDerToPem(const char* library)
{
    DerToPemFunction function = NULL;
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(library);
    if (module != NULL) {
        function = (DerToPemFunction)(void (*)(void))GetProcAddress(module, "QVIKE_DerToPem");
    }
    if (function == NULL) {
        fprintf(stderr, "%s: cannot load QVIKE_DerToPem (error %lu)\n", library, (unsigned long)GetLastError());
    }
#else
    void* module = dlopen(library, RTLD_NOW);
    if (module != NULL) {
        /* The POSIX way from an object pointer to a function pointer. */
        *(void**)&function = dlsym(module, "QVIKE_DerToPem");
    }
    if (function == NULL) {
        fprintf(stderr, "%s: cannot load QVIKE_DerToPem: %s\n", library, dlerror());
    }
#endif
    return function;
}

int main(int argc, char** argv)
{
    static unsigned char der[QVIKE_MAX_BYTES + 1];
    static unsigned char pem[QVIKE_MAX_BYTES];
    const char* library = getenv("TRN46CE_LIBRARY");
    DerToPemFunction derToPem;
    size_t derLength;
    int32_t pemLength = 0;
    int32_t result;
    FILE* file;

    if (argc != 3) {
        fprintf(stderr, "usage: convert_der_loaded CERT.der CERT.pem\n");
        return 2;
    }
    derToPem = LoadDerToPem(library != NULL && library[0] != '\0' ? library : DEFAULT_LIBRARY);
    if (derToPem == NULL) {
        return 1;
    }
    file = fopen(argv[1], "rb");
    if (file == NULL) {
        perror(argv[1]);
        return 1;
    }
    derLength = fread(der, 1, sizeof der, file);
    fclose(file);

    result = derToPem(der, (int32_t)derLength, pem, &pemLength);
    if (result != QVIKE_OK) {
        fprintf(stderr, "%s: %s (result %d)\n", argv[1], QVIKE_ResultText(result), (int)result);
        return 1;
    }
    if (pemLength == 0 || pemLength == QVIKE_MAX_BYTES) {
        fprintf(stderr, "%s: %s\n", argv[1], pemLength == 0 ? "no PEM text came back" : "the PEM text may have been cut");
        return 1;
    }

    file = fopen(argv[2], "wb");
    if (file == NULL || fwrite(pem, 1, (size_t)pemLength, file) != (size_t)pemLength || fclose(file) != 0) {
        perror(argv[2]);
        return 1;
    }
    printf("%s: %d bytes of PEM text\n", argv[2], (int)pemLength);
    return 0;
}
