#!/usr/bin/env bash
# Remakes the sample material that the README's demonstration converts: a
# DER certificate, and a PKCS#12 bundle of the same certificate with its
# private key. The bundle's password is a demonstration password, stated in
# the README, and protects nothing of value.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/sample.key" -days 3650 \
    -subj "/C=DE/O=TRN46 Sample/OU=Card Printer/CN=sample-printer.test.invalid" \
    -out "$work/sample.pem" 2>/dev/null
openssl x509 -in "$work/sample.pem" -outform DER -out sample-cert.der
openssl pkcs12 -export -in "$work/sample.pem" -inkey "$work/sample.key" -name "Sample Printer" \
    -passout pass:demo-password -out sample-bundle.p12
ls -l sample-cert.der sample-bundle.p12
