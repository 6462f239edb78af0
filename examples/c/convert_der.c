/*
 * A new host linked with TRN46CE: converts one DER certificate file to a PEM
 * file with the file-free export QVIKE_DerToPemEx (no working file, any
 * current folder, any size up to QVIKE_MAX_INPUT_EX, the text never cut).
 *
 *   convert_der CERT.der CERT.pem
 *
 * Build against an installed kit with CMake (find_package(TRN46CE CONFIG),
 * target TRN46CE::TRN46CE, see CMakeLists.txt here) or with pkg-config. From
 * the repository's folder, with the kit installed to /opt/trn46ce (the rpath
 * lets the program find the kit's library when it runs):
 *   $ export PKG_CONFIG_PATH=/opt/trn46ce/lib/pkgconfig
 *   $ cc examples/c/convert_der.c $(pkg-config --cflags --libs trn46ce) -Wl,-rpath,"$(pkg-config --variable=libdir trn46ce)" -o build/convert_der
 *   $ build/convert_der samples/sample-cert.der build/cert.pem
 * (convert_der_loaded.c shows the original export, for existing hosts.)
 */
#include <stdio.h>
#include <stdlib.h>

#include "trn46ce.h"

#if !defined(TRN46CE_HAS_EX_EXPORTS)
#  error "this example needs a TRN46CE header with QVIKE_DerToPemEx (1.2.0 or later)"
#endif

int main(int argc, char** argv)
{
    static unsigned char der[QVIKE_MAX_INPUT_EX + 1];
    char* pem = NULL;
    int32_t capacity = 4096; /* most certificates fit; the library says when not */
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

    /* QVIKE_BUFFER_TOO_SMALL writes nothing and sets pemLength to the size
     * the text needs: call again with that much room. */
    do {
        free(pem);
        pem = (char*)malloc((size_t)capacity);
        if (pem == NULL) {
            fprintf(stderr, "out of memory\n");
            return 1;
        }
        result = QVIKE_DerToPemEx(der, (int32_t)derLength, pem, capacity, &pemLength);
        capacity = pemLength;
    } while (result == QVIKE_BUFFER_TOO_SMALL);
    if (result != QVIKE_OK) {
        fprintf(stderr, "%s: %s (result %d)\n", argv[1], QVIKE_ResultText(result), (int)result);
        free(pem);
        return 1;
    }

    file = fopen(argv[2], "wb");
    if (file == NULL || fwrite(pem, 1, (size_t)pemLength, file) != (size_t)pemLength || fclose(file) != 0) {
        perror(argv[2]);
        free(pem);
        return 1;
    }
    free(pem);
    printf("%s: %d bytes of PEM text (TRN46CE %s)\n", argv[2], (int)pemLength, TRN46CE_VERSION_STRING);
    return 0;
}
