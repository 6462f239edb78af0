/*
 * A host that loads TRN46CE by its full path from a folder where it stands
 * beside an older tool runner, one without the in-memory entry: the library
 * still loads, its original exports still work, and the Ex exports return
 * QVIKE_RUNNER_TOO_OLD. With "missing", from a folder without any runner:
 * the library still loads, the Ex exports return QVIKE_RUNNER_MISSING and
 * the original ones QVIKE_TOOL_FAILED (for a bundle without a password,
 * which a runner would convert).
 *   old_runner_host LIBRARY CERTIFICATE.der [missing BUNDLE.p12]
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "trn46ce.h"

#if defined(_WIN32)
#include <windows.h>
#define LOAD(path) ((void*)LoadLibraryExA((path), NULL, LOAD_WITH_ALTERED_SEARCH_PATH))
#else
#include <dlfcn.h>
#define LOAD(path) dlopen((path), RTLD_NOW | RTLD_LOCAL)
#endif

/* Stores the named export in *function (a function pointer of size bytes),
 * or null. The address goes through memcpy: no cast from what
 * GetProcAddress or dlsym return to a function pointer is quiet in C. */
static void Bind(void* function, size_t size, void* library, const char* name)
{
#if defined(_WIN32)
    FARPROC found = GetProcAddress((HMODULE)library, name);
#else
    void* found = dlsym(library, name);
#endif
    memcpy(function, &found, size < sizeof found ? size : sizeof found);
}
#define BIND(function, library, name) Bind(&(function), sizeof(function), (library), (name))

typedef int32_t(TRN46_CALL* DerToPemFunction)(const unsigned char*, int32_t, unsigned char*, int32_t*);
typedef int32_t(TRN46_CALL* Pkcs12Function)(const unsigned char*, int32_t, const unsigned char*, int32_t,
                                            unsigned char*, int32_t*, unsigned char*, int32_t*);
typedef int32_t(TRN46_CALL* DerToPemExFunction)(const uint8_t*, int32_t, char*, int32_t, int32_t*);
typedef int32_t(TRN46_CALL* Pkcs12ExFunction)(const uint8_t*, int32_t, const char*, int32_t, char*, int32_t,
                                              int32_t*, char*, int32_t, int32_t*);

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
    static unsigned char bundle[QVIKE_MAX_BYTES];
    static unsigned char full[QVIKE_MAX_BYTES];
    size_t bundleSize = 0;
    char text[16];
    int32_t length = -1;
    int32_t other = -1;
    size_t size;
    FILE* file;
    void* library;
    int missing;
    int32_t expected;
    DerToPemFunction derToPem;
    Pkcs12Function pkcs12;
    DerToPemExFunction derToPemEx;
    Pkcs12ExFunction pkcs12Ex;

    missing = argc == 5 && strcmp(argv[3], "missing") == 0;
    if (missing && (file = fopen(argv[4], "rb")) != NULL) {
        bundleSize = fread(bundle, 1, sizeof bundle, file);
        fclose(file);
    }
    if ((argc != 3 && bundleSize == 0) || (file = fopen(argv[2], "rb")) == NULL) {
        fprintf(stderr, "usage: old_runner_host LIBRARY CERTIFICATE.der [missing BUNDLE.p12]\n");
        return 2;
    }
    expected = missing ? QVIKE_RUNNER_MISSING : QVIKE_RUNNER_TOO_OLD;
    size = fread(der, 1, sizeof der, file);
    fclose(file);
    library = LOAD(argv[1]);
    Check(library != NULL, missing ? "TRN46CE loads without a runner beside it"
                                   : "TRN46CE loads beside a runner without the in-memory entry");
    if (library == NULL) {
        return 1;
    }
    BIND(derToPem, library, "QVIKE_DerToPem");
    BIND(pkcs12, library, "QVIKE_Pkcs12");
    BIND(derToPemEx, library, "QVIKE_DerToPemEx");
    BIND(pkcs12Ex, library, "QVIKE_Pkcs12Ex");
    Check(derToPem != NULL && pkcs12 != NULL && derToPemEx != NULL && pkcs12Ex != NULL, "all four exports are there");
    if (derToPem == NULL || pkcs12 == NULL || derToPemEx == NULL || pkcs12Ex == NULL) {
        return 1;
    }
    if (missing) {
        Check(derToPem(der, (int32_t)size, pem, &length) == QVIKE_TOOL_FAILED && length == 0,
              "QVIKE_DerToPem returns QVIKE_TOOL_FAILED, its length 0");
        length = -1;
        Check(pkcs12(bundle, (int32_t)bundleSize, NULL, 0, pem, &length, full, &other) == QVIKE_TOOL_FAILED &&
                  length == 0 && other == 0,
              "QVIKE_Pkcs12 returns QVIKE_TOOL_FAILED, its lengths 0");
    } else {
        Check(derToPem(der, (int32_t)size, pem, &length) == QVIKE_OK && length > 0, "the original export converts");
    }
    length = -1;
    Check(derToPemEx(der, (int32_t)size, text, sizeof text, &length) == expected && length == 0,
          missing ? "QVIKE_DerToPemEx returns QVIKE_RUNNER_MISSING, its length 0"
                  : "QVIKE_DerToPemEx returns QVIKE_RUNNER_TOO_OLD, its length 0");
    length = -1;
    Check(pkcs12Ex(der, (int32_t)size, NULL, 0, text, sizeof text, &length, text, sizeof text, &other) == expected &&
              length == 0 && other == 0,
          missing ? "QVIKE_Pkcs12Ex returns QVIKE_RUNNER_MISSING, its lengths 0"
                  : "QVIKE_Pkcs12Ex returns QVIKE_RUNNER_TOO_OLD, its lengths 0");
    Check(derToPemEx(NULL, 0, NULL, 0, NULL) == QVIKE_BAD_LENGTH, "the arguments are still checked first");
    return failures == 0 ? 0 : 1;
}
