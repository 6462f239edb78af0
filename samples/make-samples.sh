#!/usr/bin/env bash
# Remakes the sample material that the README's demonstration converts.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/sample.key" -days 3650 \
    -subj "/C=DE/O=TRN46 Sample/OU=Card Printer/CN=sample-printer.test.invalid" \
    -outform DER -out sample-cert.der 2>/dev/null
ls -l sample-cert.der
