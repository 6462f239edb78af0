#!/usr/bin/env bash
# Writes what the OpenSSL command line makes of every test certificate and
# bundle into OUTDIR, with the CR LF line ends it writes on Windows: the
# expected texts of the tests that run under Wine, where the command line
# itself cannot be run.
#   NAME.x509.pem   openssl x509 -inform DER
#   NAME.certs.pem  openssl pkcs12 -nokeys, with the bundle's password
#   NAME.full.pem   openssl pkcs12, the key under AES-256-CBC (or unencrypted
#                   without a password)
set -euo pipefail
out=$1
data=$(cd "$(dirname "$0")/data" && pwd)
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

crlf() { sed 's/$/\r/' "$1" > "$2"; }

for der in "$data"/*.der; do
    name=$(basename "$der" .der)
    openssl x509 -inform DER -in "$der" -out "$work/pem"
    crlf "$work/pem" "$out/$name.x509.pem"
done

while read -r name password; do
    if [ "$password" = "-" ]; then
        sources=(-passin pass: -nodes)
    else
        printf '%s' "$password" > "$work/passin"
        printf '%s' "$password" > "$work/passout"
        sources=(-passin "file:$work/passin" -passout "file:$work/passout")
    fi
    for kind in certs full; do
        options=()
        [ "$kind" = certs ] && options=(-nokeys)
        : > "$work/pem"
        openssl pkcs12 -legacy -aes-256-cbc "${options[@]}" -in "$data/$name.p12" -out "$work/pem" \
            "${sources[@]}" 2>/dev/null
        crlf "$work/pem" "$out/$name.$kind.pem"
    done
done < "$data/bundle-passwords.txt"
