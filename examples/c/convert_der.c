/*
 * A host linked with TRN46CE: converts one DER certificate file to a PEM file.
 *
 *   convert_der CERT.der CERT.pem
 *
 * Build against an installed kit with CMake (find_package(TRN46CE CONFIG),
 * target TRN46CE::TRN46CE, see CMakeLists.txt here) or with pkg-config:
 *   cc convert_der.c $(pkg-config --cflags --libs trn46ce) -o convert_der
 */
#include <stdio.h>

#include "trn46ce.h"

int main(int argc, char** argv)
{
    static unsigned char der[QVIKE_MAX_BYTES + 1];
    static unsigned char pem[QVIKE_MAX_BYTES];
    size_t derLength;
    int32_t pemLength = 0;
    int32_t result;
    FILE* file;

    if (argc != 3) {
        fprintf(stderr, "usage: convert_der CERT.der CERT.pem\n");
        return 2;
    }
    file = fopen(argv[1], "rb");
    if (file == NULL) {
        perror(argv[1]);
        return 1;
    }
    /* One byte more than the library takes, so that it refuses a longer file. */
    derLength = fread(der, 1, sizeof der, file);
    fclose(file);

    result = QVIKE_DerToPem(der, (int32_t)derLength, pem, &pemLength);
    if (result != QVIKE_OK) {
        fprintf(stderr, "%s: %s (result %d)\n", argv[1], QVIKE_ResultText(result), (int)result);
        return 1;
    }
    if (pemLength == 0) {
        fprintf(stderr, "%s: no PEM text came back (is the current directory writable?)\n", argv[1]);
        return 1;
    }
    if (pemLength == QVIKE_MAX_BYTES) {
        fprintf(stderr, "%s: the PEM text may have been cut at %d bytes\n", argv[1], QVIKE_MAX_BYTES);
        return 1;
    }

    file = fopen(argv[2], "wb");
    if (file == NULL || fwrite(pem, 1, (size_t)pemLength, file) != (size_t)pemLength || fclose(file) != 0) {
        perror(argv[2]);
        return 1;
    }
    printf("%s: %d bytes of PEM text (TRN46CE %s)\n", argv[2], (int)pemLength, TRN46CE_VERSION_STRING);
    return 0;
}
