#!/usr/bin/env bash
# Makes the benchmark inputs in OUTDIR with the OpenSSL command line:
#   der-N.der        DER certificates (RSA 2048) of about N bytes, N = 1k..8k,
#                    grown by subject alternative names; der-1k is the
#                    typical one, about 900 bytes
#   modern-N.p12     AES-256, PBKDF2, SHA-256 MAC, with the password in
#                    password.txt; N certificates (a leaf and N-1 CAs), N = 1..5
#   modern-nopass.p12 the same as modern-1, with the empty password
#   legacy.p12       3DES key and RC2-40 certificates, SHA-1 MAC, with the password
#   der-0.5k.der     an EC P-256 certificate of about 500 bytes
#   der-64k.der      an RSA 2048 certificate of about 64 KB (1,995 names)
# The scrypt bundles, which the command line cannot make, are made by
# bench/scrypt_bundles.cpp (scripts/bench.sh runs it).
# A folder that holds them already is left as it is.
set -euo pipefail
out=$1
[ -f "$out/done-2" ] && exit 0
mkdir -p "$out"
cd "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
password=Bench-Password-1

for kib in 1 2 4 6 8; do
    names=$(( (kib * 1024 - 923) / 31 ))
    [ "$kib" -eq 1 ] && names=0
    [ "$kib" -eq 8 ] && names=230
    options=()
    if [ "$names" -gt 0 ]; then
        options=(-addext "subjectAltName=$(seq -f "DNS:host%03g.printers.test.invalid" 1 "$names" | paste -sd, -)")
    fi
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/k$kib" -days 3650 \
        -subj "/C=DE/O=TRN46 Bench/OU=Card Printer/CN=printer-$kib.test.invalid" \
        "${options[@]}" -outform DER -out "der-${kib}k.der" 2>/dev/null
done

# A chain: an EC root and intermediates, and an RSA leaf with its key.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/ca0.key" \
    -subj "/O=TRN46 Bench/CN=CA 0" -days 3650 -out "$work/ca0.pem" 2>/dev/null
for i in 1 2 3; do
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/ca$i.key" \
        -subj "/O=TRN46 Bench/CN=CA $i" -out "$work/ca$i.csr" 2>/dev/null
    openssl x509 -req -in "$work/ca$i.csr" -CA "$work/ca$((i - 1)).pem" -CAkey "$work/ca$((i - 1)).key" \
        -CAcreateserial -days 3650 -out "$work/ca$i.pem" 2>/dev/null
done
openssl req -newkey rsa:2048 -nodes -keyout "$work/leaf.key" -subj "/O=TRN46 Bench/CN=printer" \
    -out "$work/leaf.csr" 2>/dev/null
openssl x509 -req -in "$work/leaf.csr" -CA "$work/ca3.pem" -CAkey "$work/ca3.key" -CAcreateserial \
    -days 3650 -out "$work/leaf.pem" 2>/dev/null

printf '%s' "$password" > password.txt
: > "$work/cas.pem"
for n in 1 2 3 4 5; do
    chain=()
    [ "$n" -gt 1 ] && chain=(-certfile "$work/cas.pem")
    openssl pkcs12 -export -in "$work/leaf.pem" -inkey "$work/leaf.key" "${chain[@]}" \
        -passout "pass:$password" -out "modern-$n.p12"
    [ "$n" -lt 5 ] && cat "$work/ca$((4 - n)).pem" >> "$work/cas.pem"
done
openssl pkcs12 -export -in "$work/leaf.pem" -inkey "$work/leaf.key" -passout pass: -out modern-nopass.p12
openssl pkcs12 -export -legacy -in "$work/leaf.pem" -inkey "$work/leaf.key" -passout "pass:$password" \
    -out legacy.p12
openssl x509 -inform DER -in der-1k.der -out der-1k.pem
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/k05" -days 3650 \
    -subj "/C=DE/O=TRN46 Bench/OU=Card Printer/CN=printer-0.5.test.invalid" -outform DER -out der-0.5k.der 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/k64" -days 3650 -subj "/O=TRN46 Bench/CN=printer-64" \
    -addext "subjectAltName=$(seq -f "DNS:host%04g.printers.test.invalid" 1 1995 | paste -sd, -)" \
    -outform DER -out der-64k.der 2>/dev/null
touch done-2
