#!/usr/bin/env bash
# The C example of the README's "Using it from C", as it stands there, built
# with every warning as an error against the native build and run on the
# sample certificate and bundle: each text must be the command line's.
# Usage: check-readme-example.sh SOURCE_DIR LIBRARY_DIR (where libTRN46CE.so is)
set -euo pipefail
source=$1 libraries=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The first C block after the heading.
sed -n '/^## Using it from C$/,/^## /p' "$source/README.md" | sed -n '/^```c$/,/^```$/p' | sed '1d;$d' >"$work/example.c"
[ -s "$work/example.c" ] || { echo "FAILED: no C block under \"Using it from C\" in the README"; exit 1; }
cat >>"$work/example.c" <<'MAIN'

/* The test's host: reads a file whole and calls the example's two functions. */
static uint8_t* ReadWhole(const char* name, int32_t* length)
{
    FILE* file = fopen(name, "rb");
    static uint8_t bytes[1 << 16];
    *length = file != NULL ? (int32_t)fread(bytes, 1, sizeof bytes, file) : 0;
    if (file != NULL) {
        fclose(file);
    }
    return bytes;
}

int main(int argc, char** argv)
{
    if (argc != 4) {
        return 2;
    }
    int32_t derLength = 0;
    const uint8_t* der = ReadWhole(argv[1], &derLength);
    int32_t pemLength = 0;
    char* pem = CertificateToPem(der, derLength, &pemLength);
    if (pem == NULL) {
        return 1;
    }
    fwrite(pem, 1, (size_t)pemLength, stdout);
    free(pem);
    int32_t p12Length = 0;
    const uint8_t* p12 = ReadWhole(argv[2], &p12Length);
    return SplitBundle(p12, p12Length, argv[3], (int32_t)strlen(argv[3]));
}
MAIN
sed -i '1i #include <string.h>' "$work/example.c"
cc -std=c11 -Wall -Wextra -Werror -I"$source/include" "$work/example.c" -L"$libraries" -lTRN46CE \
    -Wl,-rpath,"$libraries" -o "$work/example"
# "demo-password" is the sample bundle's demonstration password.
"$work/example" "$source/samples/sample-cert.der" "$source/samples/sample-bundle.p12" demo-password >"$work/out.pem"
openssl x509 -inform DER -in "$source/samples/sample-cert.der" >"$work/expected.pem"
grep -qF -- "$(sed -n 2p "$work/expected.pem")" "$work/out.pem" || { echo "FAILED: not the certificate's text"; exit 1; }
grep -q -- "-----BEGIN ENCRYPTED PRIVATE KEY-----" "$work/out.pem" || { echo "FAILED: no key in the full text"; exit 1; }
echo "the README's C example builds with no warning and converts the samples"
