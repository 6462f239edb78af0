/*
 * A host in a folder of its own that loads TRN46CE.dll by its full path
 * from another folder, as a host that keeps the library elsewhere does,
 * with plain LoadLibraryA. Its current folder holds a planted TRN46SL.dll.
 * Both conversions must work with the real runner beside TRN46CE.dll, and
 * the planted one must never be loaded.
 *   planted_runner_host FULL\PATH\TRN46CE.dll CERTIFICATE.der
 * Exit code 0 when all holds; the checks are printed.
 */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "trn46ce.h"

typedef int32_t(TRN46_CALL* DerToPemFunction)(const unsigned char*, int32_t, unsigned char*, int32_t*);
typedef int32_t(TRN46_CALL* DerToPemExFunction)(const uint8_t*, int32_t, char*, int32_t, int32_t*);

static int failures = 0;

static void Check(int holds, const char* what)
{
    printf("%s: %s\n", holds ? "ok" : "FAILED", what);
    failures += !holds;
}

int main(int argc, char** argv)
{
    static unsigned char der[QVIKE_MAX_BYTES];
    static unsigned char pem[QVIKE_MAX_BYTES];
    static char exPem[65536];
    DerToPemFunction derToPem = NULL;
    DerToPemExFunction derToPemEx = NULL;
    FARPROC found;
    int32_t length = -1;
    size_t size;
    FILE* file;
    HMODULE library;

    if (argc != 3 || (file = fopen(argv[2], "rb")) == NULL) {
        fprintf(stderr, "usage: planted_runner_host FULL\\PATH\\TRN46CE.dll CERTIFICATE.der\n");
        return 2;
    }
    size = fread(der, 1, sizeof der, file);
    fclose(file);
    library = LoadLibraryA(argv[1]);
    Check(library != NULL, "TRN46CE.dll loads by its full path");
    if (library == NULL) {
        return 1;
    }
    found = GetProcAddress(library, "QVIKE_DerToPem");
    memcpy(&derToPem, &found, sizeof derToPem);
    found = GetProcAddress(library, "QVIKE_DerToPemEx");
    memcpy(&derToPemEx, &found, sizeof derToPemEx);
    Check(derToPem != NULL && derToPemEx != NULL, "the exports are there");
    if (derToPem == NULL || derToPemEx == NULL) {
        return 1;
    }
    Check(derToPemEx(der, (int32_t)size, exPem, sizeof exPem, &length) == QVIKE_OK && length > 0,
          "QVIKE_DerToPemEx converts with the runner beside TRN46CE.dll");
    length = -1;
    Check(derToPem(der, (int32_t)size, pem, &length) == QVIKE_OK && length > 0,
          "QVIKE_DerToPem converts with the runner beside TRN46CE.dll");
    Check(GetFileAttributesA("planted-ran") == INVALID_FILE_ATTRIBUTES, "the planted TRN46SL.dll never ran");
    return failures == 0 ? 0 : 1;
}
