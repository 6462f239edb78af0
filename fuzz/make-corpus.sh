#!/usr/bin/env bash
# Makes the fuzz targets' seed corpora in OUTDIR/<target> from the test
# certificates and bundles and from the bundles that SEEDS (the built
# pkcs12_seeds program) makes: valid inputs of every kind, which the fuzzer
# then varies. A corpus that is there already is kept (the fuzzer adds to it).
#   bash fuzz/make-corpus.sh OUTDIR SEEDS
set -euo pipefail
out=$1
seeds=$2
data=$(cd "$(dirname "$0")/../tests/data" && pwd)
mkdir -p "$out"/{der_to_pem,pkcs12,der_to_pem_ex,pkcs12_ex,runner,classify,certificate_fast_path}

# DER to PEM: the certificates as they are.
cp "$data"/*.der "$out/der_to_pem/"

# PKCS#12: the password's length as one byte, the password, the bundle.
while read -r name password; do
    [ "$password" = "-" ] && password=
    [ "${#password}" -le 255 ] || continue
    { printf "\\x$(printf '%02x' "${#password}")"; printf '%s' "$password"; cat "$data/$name.p12"; } \
        > "$out/pkcs12/$name"
done < "$data/bundle-passwords.txt"
# Every kind of bag and of attribute value, under every protection, and the
# secret bags that hold no value, with and without a password.
"$seeds" corpus "$out/pkcs12"

# The runner: the number of entries, one byte per entry picking a word (see
# fuzz_runner.cpp), then the content of the input file.
seed() {  # NAME FILE WORD...
    local name=$1 file=$2
    shift 2
    { printf "\\x$(printf '%02x' "$#")"; for word in "$@"; do printf "\\x$(printf '%02x' "$word")"; done
      cat "$file"; } > "$out/runner/$name"
}
seed x509-der "$data/rsa2048.der" 0 1 4 5 8 9 10 11
seed pkcs12-certs "$data/modern.p12" 0 2 12 8 9 10 11 13 16
seed pkcs12-full "$data/modern.p12" 0 2 8 9 10 11 13 16 14 16
seed pkcs12-nopass "$data/empty-password.p12" 0 2 8 9 10 11 13 15
seed pkcs12-file "$data/legacy.p12" 0 2 8 9 10 11 13 17
seed pkcs12-bag-kinds "$data/bag-kinds-plain.p12" 0 2 8 9 10 11 13 15
seed pkcs12-bag-kinds-password "$data/bag-kinds.p12" 0 2 8 9 10 11 13 16 14 16
seed pkcs12-secret-crl "$data/secret-crl.p12" 0 2 12 8 9 10 11 13 15

# Inputs that once broke a target, run again first every time.
for dir in "$(dirname "$0")"/regressions/*/; do
    cp "$dir"* "$out/$(basename "$dir")/"
done

# The file-free exports take the same inputs.
cp "$out"/der_to_pem/* "$out/der_to_pem_ex/"
cp "$out"/der_to_pem/* "$out/certificate_fast_path/"
cp "$out"/pkcs12/* "$out/pkcs12_ex/"

# The diagnostics classification: typical first lines.
printf 'Mac verify error: invalid password?\n' > "$out/classify/wrong-password"
printf 'Mac verify error: invalid password?\r\n' > "$out/classify/wrong-password-crlf"
printf 'pkcs12: Could not read a PKCS#12 bundle from TRN46CE0.tmp\n' > "$out/classify/other"
printf '\x1a' > "$out/classify/end-of-text"
