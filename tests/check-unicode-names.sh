#!/usr/bin/env bash
# trn46ce.exe with files named outside any ANSI code page (Japanese, and a
# name of the Western code page beside it): it converts them, reading the
# input and the password file and writing every output under the names it
# was given.
# Usage: check-unicode-names.sh WINE trn46ce.exe TEST_DATA ORACLE_DIR
set -uo pipefail
wine=$1 exe=$2 data=$3 oracle=$4
# Wine hands the program its arguments from this locale.
export LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
check() {  # WHAT COMMAND...
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
cp "$data/rsa2048.der" 証明書.der
cp "$data/rsa2048.der" Straße.der
cp "$data/modern.p12" 鍵束.p12
sed -n 's/^modern //p' "$data/bundle-passwords.txt" >パスワード.txt

"$wine" "$exe" der2pem 証明書.der -o 証明書.pem </dev/null 2>err
check "der2pem 証明書.der -o 証明書.pem" cmp -s 証明書.pem "$oracle/rsa2048.x509.pem"
[ -s err ] && cat err
"$wine" "$exe" der2pem Straße.der </dev/null >out 2>err
check "der2pem Straße.der" cmp -s out "$oracle/rsa2048.x509.pem"
"$wine" "$exe" pkcs12 鍵束.p12 --password-file パスワード.txt --certs 証明書群.pem --full 全部.pem </dev/null 2>err
check "pkcs12 鍵束.p12 --password-file パスワード.txt --certs 証明書群.pem --full 全部.pem" \
    cmp -s 証明書群.pem "$oracle/modern.certs.pem"
check "the full text is there" grep -q "BEGIN ENCRYPTED PRIVATE KEY" 全部.pem
[ -s err ] && cat err
"$wine" "$exe" der2pem 無い.der </dev/null 2>err
check "a missing file is named as given" grep -q "無い.der" err
[ "$failures" = 0 ]
