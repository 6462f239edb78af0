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
# Variants of rsa2048 whose text the command line encodes anew: trailing
# data, outer lengths not in DER's form, unusual signature parameters.
python3 make-certificate-variants.py .

# PKCS#12 bundles. Their passwords are in bundle-passwords.txt, "NAME PASSWORD"
# one a line ("-" for the empty password).
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/root.key" \
    -utf8 -subj "/O=TRN46 Test/OU=Straße, \"Nord\" \\+ Süd/CN=Test Root CA" -days 3650 -out "$work/root.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/inter.key" \
    -subj "/O=TRN46 Test/CN=Test Intermediate CA" -out "$work/inter.csr" 2>/dev/null
openssl x509 -req -in "$work/inter.csr" -CA "$work/root.pem" -CAkey "$work/root.key" -CAcreateserial \
    -days 3650 -out "$work/inter.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$work/leaf.key" \
    -subj "/C=DE/O=TRN46 Test/CN=printer-02.test.invalid" -out "$work/leaf.csr" 2>/dev/null
openssl x509 -req -in "$work/leaf.csr" -CA "$work/inter.pem" -CAkey "$work/inter.key" -CAcreateserial \
    -days 3650 -out "$work/leaf.pem" 2>/dev/null
cat "$work/inter.pem" "$work/root.pem" > "$work/cas.pem"
long=$(printf 'L%.0s' $(seq 1 256))

bundle() {  # NAME PASSWORD [further pkcs12 -export options...]
    local name=$1 password=$2
    shift 2
    local source=pass:
    if [ -n "$password" ]; then
        printf '%s' "$password" > "$work/password"
        source="file:$work/password"
    fi
    openssl pkcs12 -export -passout "$source" -out "$name.p12" "$@" 2>/dev/null
    echo "$name ${password:--}" >> bundle-passwords.txt
}
: > bundle-passwords.txt
leaf=(-in "$work/leaf.pem" -inkey "$work/leaf.key")
# AES-256, PBKDF2, SHA-256 MAC: the command line's defaults.
bundle modern 'Secret-123' "${leaf[@]}"
# RC2-40 certificates, 3DES key, SHA-1 MAC.
bundle legacy 'Secret-123' -legacy "${leaf[@]}"
# A chain, with friendly names for every certificate.
bundle chain 'Secret-123' "${leaf[@]}" -certfile "$work/cas.pem" -name "Printer 02" \
    -caname "Test Intermediate CA" -caname "Test Root CA"
# Certificates of a chain that carry no attributes at all, and the key's
# own attributes (key usage) and a CSP name.
bundle attributes 'Secret-123' "${leaf[@]}" -certfile "$work/cas.pem" -keysig -CSP "TRN46 Test CSP"
bundle no-key 'Secret-123' -nokeys -in "$work/leaf.pem"
bundle no-certificates 'Secret-123' -nocerts -inkey "$work/leaf.key"
bundle no-mac 'Secret-123' -nomac "${leaf[@]}"
bundle empty-password '' "${leaf[@]}"
bundle unicode-password 'Kennwort-Straße' "${leaf[@]}"
bundle long-password "$long" "${leaf[@]}"
# A bundle that fits in 8190 bytes while its certificates' PEM text does not.
sans=$(seq -f "DNS:host%03g.printers.test.invalid" 1 185 | paste -sd, -)
openssl req -x509 -nodes -newkey rsa:2048 -keyout "$work/wide.key" -subj "/O=TRN46 Test/CN=wide" -days 3650 \
    -addext "subjectAltName=$sans" -out "$work/wide.pem" 2>/dev/null
bundle large 'Secret-123' -nokeys -certpbe NONE -in "$work/wide.pem"
# A bundle larger than 8190 bytes, as a long chain makes one: a key, a
# certificate with many names, and its chain.
sans=$(seq -f "DNS:host%03g.printers.test.invalid" 1 240 | paste -sd, -)
openssl req -x509 -nodes -newkey rsa:2048 -keyout "$work/long.key" -subj "/O=TRN46 Test/CN=long chain" -days 3650 \
    -addext "subjectAltName=$sans" -out "$work/long.pem" 2>/dev/null
bundle long-chain 'Secret-123' -in "$work/long.pem" -inkey "$work/long.key" -certfile "$work/cas.pem"

# Bundles the command line cannot make, built with libcrypto by the fuzz
# seeds' generator (fuzz/pkcs12_seeds.cpp):
# - bag-kinds (MAC and password) and bag-kinds-plain (neither): bags of every
#   kind (plain and shrouded keys, certificates of each certificate type, a
#   CRL, secrets of every value kind, safe contents nested in a bag) and
#   attributes of every value kind (BMPString, UTF8String, octet string, bit
#   string, an unsupported tag, no values, an unknown attribute type);
# - older-form-password: a certificate and key under "Kennwort-Straße" as
#   older writers took it, each byte of its UTF-8 form a character;
# - secret-certificate, secret-crl, secret-sdsi (82 bytes, no MAC, no
#   password): one secret bag whose secret type is the certificate, CRL or
#   SDSI certificate identifier, for which libcrypto gives no value. The
#   OpenSSL 3.0 command line crashes on them, so they are not listed in
#   bundle-passwords.txt, whose bundles serve as the command line's inputs.
c++ -std=c++17 -o "$work/pkcs12_seeds" ../../fuzz/pkcs12_seeds.cpp -lcrypto
"$work/pkcs12_seeds" bundles .
echo "bag-kinds Secret-123" >> bundle-passwords.txt
echo "bag-kinds-plain -" >> bundle-passwords.txt
echo "older-form-password Kennwort-Straße" >> bundle-passwords.txt
ls -l ./*.der ./*.p12
