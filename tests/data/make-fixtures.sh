#!/usr/bin/env bash
# Remakes the test certificates in this folder with the OpenSSL command line.
# The tests compare against the command line at run time, so remaking them
# changes no expected text.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

selfsigned() {  # NAME SUBJECT [further req options...]
    local name=$1 subject=$2
    shift 2
    openssl req -x509 -nodes -keyout "$work/$name.key" -subj "$subject" -days 3650 \
        -outform DER -out "$name.der" "$@" 2>/dev/null
}

# A typical card-printer certificate: RSA 2048, about 900 bytes of DER.
selfsigned rsa2048 "/C=DE/O=TRN46 Test/OU=Card Printer/CN=printer-01.test.invalid" -newkey rsa:2048
# An elliptic-curve one, with a UTF-8 name.
selfsigned ec-p256 "/O=TRN46 Test/CN=Kartendrucker Straße 7" -utf8 \
    -newkey ec -pkeyopt ec_paramgen_curve:P-256
# One whose PEM text is longer than 8190 bytes while its DER still fits.
sans=$(seq -f "DNS:host%03g.printers.test.invalid" 1 230 | paste -sd, -)
selfsigned large "/O=TRN46 Test/CN=many names" -newkey rsa:2048 -addext "subjectAltName=$sans"
ls -l ./*.der
