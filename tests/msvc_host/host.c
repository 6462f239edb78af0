/* A host program built as with Microsoft's toolchain: clang in MSVC mode,
 * linked by lld-link against TRN46CE.lib alone, with no C runtime: its own
 * entry point, and kernel32 for files and the exit code.
 *
 * In the current directory it converts cert.der to cert.pem, and opens
 * bundle.p12 with the password in the file "password" (none when there is
 * no such file) into certs.pem and full.pem, with the original exports; and
 * the same with the Ex exports into ex-cert.pem and ex-certs.pem.
 *
 * In a folder with a file "read-only" (a folder it cannot write) it checks
 * instead that the original export gives no output there and that the Ex
 * exports give the texts in expected-cert.pem and expected-certs.pem.
 *
 * Exit code: 0 when each call returned QVIKE_OK with output; 10 + result
 * when a call failed; 20 when a call gave no output; 30 when a file could
 * not be read or written; 40 when the original export gave output in a
 * read-only folder; 41 when an Ex text differs from the expected one. */
#include "trn46ce.h"

typedef void* HANDLE;
typedef unsigned long DWORD;
#define GENERIC_READ 0x80000000UL
#define GENERIC_WRITE 0x40000000UL
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define INVALID_HANDLE ((HANDLE)(intptr_t)-1)

__declspec(dllimport) HANDLE __stdcall CreateFileA(const char* name, DWORD access, DWORD share,
                                                   void* security, DWORD disposition, DWORD flags,
                                                   HANDLE model);
__declspec(dllimport) int __stdcall ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* done,
                                             void* overlapped);
__declspec(dllimport) int __stdcall WriteFile(HANDLE file, const void* buffer, DWORD size,
                                              DWORD* done, void* overlapped);
__declspec(dllimport) int __stdcall CloseHandle(HANDLE file);
__declspec(dllimport) void __stdcall ExitProcess(unsigned code);

static unsigned char input[QVIKE_MAX_BYTES];
static unsigned char password[QVIKE_MAX_PASSWORD];
static unsigned char first[QVIKE_MAX_BYTES];
static unsigned char second[QVIKE_MAX_BYTES];
static char exFirst[65536];
static char exSecond[65536];
static unsigned char expected[65536];

/* The bytes of a file, at most size; -1 when it cannot be opened. */
static int32_t readFile(const char* name, unsigned char* buffer, DWORD size) {
    HANDLE file = CreateFileA(name, GENERIC_READ, 0, 0, OPEN_EXISTING, 0, 0);
    DWORD done = 0;
    if (file == INVALID_HANDLE) return -1;
    if (!ReadFile(file, buffer, size, &done, 0)) done = 0;
    CloseHandle(file);
    return (int32_t)done;
}

static void writeFile(const char* name, const unsigned char* bytes, int32_t length) {
    HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, 0, CREATE_ALWAYS, 0, 0);
    DWORD done = 0;
    if (file == INVALID_HANDLE || !WriteFile(file, bytes, (DWORD)length, &done, 0) ||
        done != (DWORD)length)
        ExitProcess(30);
    CloseHandle(file);
}

/* The Ex exports on the same inputs; in a read-only folder their texts are
 * compared with the expected ones, else written out. */
static void convertWithEx(const unsigned char* der, int32_t derLength, const unsigned char* bundle,
                          int32_t bundleLength, int32_t passwordLength, int readOnly) {
    int32_t outLength = 0, fullLength = 0, result, i, expectedLength;
    result = QVIKE_DerToPemEx(der, derLength, exFirst, sizeof exFirst, &outLength);
    if (result != QVIKE_OK) ExitProcess(10 + result);
    if (outLength <= 0) ExitProcess(20);
    if (readOnly) {
        expectedLength = readFile("expected-cert.pem", expected, sizeof expected);
        if (expectedLength != outLength) ExitProcess(41);
        for (i = 0; i < outLength; ++i)
            if ((unsigned char)exFirst[i] != expected[i]) ExitProcess(41);
    } else {
        writeFile("ex-cert.pem", (const unsigned char*)exFirst, outLength);
    }
    result = QVIKE_Pkcs12Ex(bundle, bundleLength, (const char*)password, passwordLength, exFirst,
                            sizeof exFirst, &outLength, exSecond, sizeof exSecond, &fullLength);
    if (result != QVIKE_OK) ExitProcess(10 + result);
    if (outLength <= 0 || fullLength <= 0) ExitProcess(20);
    if (readOnly) {
        expectedLength = readFile("expected-certs.pem", expected, sizeof expected);
        if (expectedLength != outLength) ExitProcess(41);
        for (i = 0; i < outLength; ++i)
            if ((unsigned char)exFirst[i] != expected[i]) ExitProcess(41);
    } else {
        writeFile("ex-certs.pem", (const unsigned char*)exFirst, outLength);
    }
}

static void originalExports(void) {
    int32_t length = readFile("cert.der", input, sizeof input);
    int32_t passwordLength, outLength = 0, fullLength = 0, result;
    if (length <= 0) ExitProcess(30);
    result = QVIKE_DerToPem(input, length, first, &outLength);
    if (result != QVIKE_OK) ExitProcess(10 + result);
    if (outLength <= 0) ExitProcess(20);
    writeFile("cert.pem", first, outLength);

    length = readFile("bundle.p12", input, sizeof input);
    if (length <= 0) ExitProcess(30);
    passwordLength = readFile("password", password, sizeof password);
    if (passwordLength < 0) passwordLength = 0;
    outLength = 0;
    result = QVIKE_Pkcs12(input, length, password, passwordLength, first, &outLength, second,
                          &fullLength);
    if (result != QVIKE_OK) ExitProcess(10 + result);
    if (outLength <= 0 || fullLength <= 0) ExitProcess(20);
    writeFile("certs.pem", first, outLength);
    writeFile("full.pem", second, fullLength);
    ExitProcess(0);
}

static unsigned char der[QVIKE_MAX_BYTES];

void HostMain(void) {
    const int readOnly = readFile("read-only", expected, 1) >= 0;
    int32_t derLength = readFile("cert.der", der, sizeof der);
    int32_t bundleLength, passwordLength;
    if (derLength <= 0) ExitProcess(30);
    bundleLength = readFile("bundle.p12", input, sizeof input);
    if (bundleLength <= 0) ExitProcess(30);
    passwordLength = readFile("password", password, sizeof password);
    if (passwordLength < 0) passwordLength = 0;
    if (readOnly) {
        int32_t outLength = -1;
        if (QVIKE_DerToPem(der, derLength, first, &outLength) != QVIKE_OK || outLength != 0) ExitProcess(40);
        convertWithEx(der, derLength, input, bundleLength, passwordLength, 1);
        ExitProcess(0);
    }
    convertWithEx(der, derLength, input, bundleLength, passwordLength, 0);
    originalExports();
}
