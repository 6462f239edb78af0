/*
 * The public header as a host compiles it: built as C89, C99, C11, C17 and as
 * C++11 to C++20 (header_test.cpp), with every warning an error. Checks the
 * version macros and the result texts, and calls the library once.
 */
#include "trn46ce.h"

#include <stdio.h>
#include <string.h>

#define TEXT_OF(x) #x
#define NUMBER_TEXT(x) TEXT_OF(x)

/* The numbers work in the preprocessor, as a host compares them. */
#if TRN46CE_VERSION_MAJOR < 1 || TRN46CE_VERSION_MINOR < 0 || TRN46CE_VERSION_PATCH < 0
#  error "no version numbers"
#endif

static const struct {
    int32_t result;
    const char* text;
} cases[] = {
    {0, "no error"},
    {3, "length out of range or unusable password"},
    {4, "required pointer is null"},
    {5, "conversion failed: invalid input or wrong password"},
    {1, "the password does not open the bundle"},
    {2, "not a certificate or bundle that can be converted"},
    {6, "buffer too small: the lengths tell the sizes needed"},
    {7, "TRN46SL is too old for this function: it has no in-memory entry"},
    {8, "TRN46SL is missing: it is not beside the TRN46CE library"},
    {9, "out of memory or another resource: the call may be tried again"},
    {10, "unknown result code"},
    {-1, "unknown result code"},
    {255, "unknown result code"},
    {2147483647, "unknown result code"},
    {-2147483647 - 1, "unknown result code"},
};

static int failures = 0;

static void Check(int holds, const char* what)
{
    if (!holds) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
}

int main(void)
{
    unsigned char output[1];
    int32_t length = -1;
    size_t i;

    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const char* text = QVIKE_ResultText(cases[i].result);
        if (strcmp(text, cases[i].text) != 0) {
            printf("FAILED: QVIKE_ResultText(%ld) is \"%s\", not \"%s\"\n", (long)cases[i].result, text, cases[i].text);
            ++failures;
        }
    }

    Check(strcmp(TRN46CE_VERSION_STRING, TRN46_EXPECTED_VERSION) == 0, "the version string is the project's");
    Check(strcmp(TRN46CE_VERSION_STRING, NUMBER_TEXT(TRN46CE_VERSION_MAJOR) "." NUMBER_TEXT(TRN46CE_VERSION_MINOR) "." NUMBER_TEXT(TRN46CE_VERSION_PATCH)) == 0,
          "the version string holds the three numbers");

    /* The declarations link and call: the length is tested first, then the pointers. */
    Check(QVIKE_DerToPem(NULL, 0, NULL, NULL) == QVIKE_BAD_LENGTH, "an empty input is refused");
    Check(QVIKE_DerToPem(NULL, 1, output, &length) == QVIKE_NULL_ARGUMENT, "a null input is refused");
    Check(length == -1, "a refused call leaves the length alone");
#if TRN46CE_HAS_EX_EXPORTS
    Check(QVIKE_DerToPemEx(NULL, 0, NULL, 0, NULL) == QVIKE_BAD_LENGTH, "Ex: an empty input is refused");
    Check(QVIKE_Pkcs12Ex((const uint8_t*)output, 1, NULL, 0, NULL, -1, NULL, NULL, 0, NULL) == QVIKE_BAD_LENGTH,
          "Ex: a negative capacity is refused");
    Check(QVIKE_DerToPemEx((const uint8_t*)output, 1, NULL, 0, &length) == QVIKE_INVALID_INPUT && length == 0,
          "Ex: one byte is no certificate");
#else
#  error "the header declares the Ex functions"
#endif

    printf("%s: %d failure(s)\n", TRN46CE_VERSION_STRING, failures);
    return failures == 0 ? 0 : 1;
}
