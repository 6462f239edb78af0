#!/usr/bin/env bash
# The release script, scripts/make-windows-zips.sh, as a vendor runs it, in a
# fresh copy of this tree (a clone with the tree's uncommitted changes laid
# over it, and the libcrypto builds copied in to save building them again):
# - unsigned, with WINEARCH=win32 set, as it often is for 32-bit work, and
#   no Wine prefix: it makes both packages and their debug ZIPs, builds no
#   test program, and starts no Wine program (every Wine command it could
#   call is a wrapper that writes down each call);
# - signed with the code-signing certificate of a throw-away CA, and
#   time-stamped by a throw-away service on the loopback address
#   (timestamp-server.py): each shipped DLL and the program verify against
#   that CA, signed with SHA-256, their time stamps too;
#   the password stands nowhere in the build folder; the signed package
#   holds everything, with SHA256SUMS of the signed files
#   (check-windows-package.sh, which runs the DLLs under Wine), and
#   converts a certificate as the OpenSSL command line does; a signed DLL
#   with one byte changed fails verification;
# - unsigned again in the same folder: the very bytes of the first run.
# Usage: check-release-script.sh WINEPREFIX_X86 ORACLE_DIR
#   WINEPREFIX_X86: a 32-bit Wine prefix to run the signed package in;
#   ORACLE_DIR: the OpenSSL command line's texts (the x86 suite's).
set -euo pipefail
prefix=$(realpath "$1") oracle=$(realpath "$2")
tests=$(cd "$(dirname "$0")" && pwd)
source=$(dirname "$tests")
work=$(mktemp -d)
service=''
trap '[ -z "$service" ] || kill "$service" 2>/dev/null; rm -rf "$work"' EXIT
. "$tests/checks.sh"

copy=$work/release-copy
git clone -q --no-hardlinks "$source" "$copy"
(cd "$source" && git ls-files -z -d) | (cd "$copy" && xargs -0 -r rm -f --)
(cd "$source" && git ls-files -z -m -o --exclude-standard |
    while IFS= read -r -d '' file; do [ ! -e "$file" ] || printf '%s\0' "$file"; done |
    tar --null -T - -cf -) | tar -xf - -C "$copy"
mkdir -p "$copy/build"
for arch in x86 x64; do
    [ ! -f "$source/build/libcrypto-windows-$arch/lib/libcrypto.a" ] ||
        cp -a "$source/build/libcrypto-windows-$arch" "$copy/build/"
done

# Wine's commands, each a wrapper that writes down its call first.
mkdir -p "$work/wine-bin" "$work/home"
for tool in wine wine64 wineboot wineserver winecfg wineconsole; do
    real=$(command -v "$tool") || continue
    printf '#!/bin/sh\necho "%s $*" >>"%s"\nexec "%s" "$@"\n' "$tool" "$work/wine-calls" "$real" \
        >"$work/wine-bin/$tool"
    chmod +x "$work/wine-bin/$tool"
done
release() {  # LOG ARGUMENT...: the release script in the copy, its ZIPs' paths on standard output
    local log=$1
    shift
    if ! env -u WINEPREFIX WINEARCH=win32 HOME="$work/home" PATH="$work/wine-bin:$PATH" \
            bash "$copy/scripts/make-windows-zips.sh" "$@" 2>"$log"; then
        tail -n 30 "$log" >&2
        echo "FAILED: make-windows-zips.sh $*" >&2
        return 1
    fi
}
signature_size() {  # PE-FILE: the size of its certificate table (0: unsigned)
    echo $((16#$(i686-w64-mingw32-objdump -p "$1" | awk '$1 == "Entry" && $2 == 4 { print $4 }')))
}
binaries=(TRN46CE.dll TRN46SL.dll trn46ce.exe)

echo "check-release-script: unsigned, both architectures, WINEARCH=win32 and no Wine prefix"
zips=$(release "$work/unsigned.log")
check "it makes both packages and their debug ZIPs" \
    "$(cd "$copy" && for zip in $zips; do [ -f "$zip" ] && echo "$zip"; done)" \
    "$(printf 'build/windows-%s-release/TRN46CE-1.2.0-%s.zip\n' x86 win32 x86 win32-debug x64 win64 x64 win64-debug)"
# (CMake's test of the compilers, under CMakeFiles/VERSION/, aside.)
check "the build folders hold no program or DLL but the shipped ones" \
    "$(find "$copy/build" \( -path "$copy/build/libcrypto-windows-*" -o -path '*/CMakeFiles/[0-9]*' \) -prune \
        -o -type f \( -iname '*.exe' -o -iname '*.dll' \) -printf '%f\n' | sort -u)" \
    "$(printf '%s\n' "${binaries[@]}" | sort)"
check "no Wine program was started" "$(cat "$work/wine-calls" 2>/dev/null)" ""
check "no Wine prefix was made" "$(ls -A "$work/home"; find "$copy" -name system.reg)" ""
x86_zip=$copy/$(head -n 1 <<<"$zips")
mkdir "$work/unsigned"
(cd "$work/unsigned" && cmake -E tar xf "$x86_zip")
package=$(basename "$x86_zip" .zip)
for binary in "${binaries[@]}"; do
    check "$binary is unsigned by default" "$(signature_size "$work/unsigned/$package/bin/$binary")" 0
done
cp "$x86_zip" "$work/unsigned.zip"

echo "check-release-script: signed with a throw-away CA's code-signing certificate"
ca=$work/ca
mkdir "$ca"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$ca/ca.key" -out "$ca/ca.pem" -days 2 \
    -subj "/CN=Throw-away test CA" -addext basicConstraints=critical,CA:true \
    -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
issue() {  # NAME SUBJECT EXTENDED-KEY-USAGE: a key, and the CA's certificate for it
    openssl req -newkey rsa:2048 -nodes -keyout "$ca/$1.key" -out "$ca/$1.csr" -subj "/CN=$2" 2>/dev/null
    printf 'basicConstraints=CA:false\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=%s\n' "$3" >"$ca/$1.ext"
    openssl x509 -req -in "$ca/$1.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" -CAcreateserial -days 2 \
        -extfile "$ca/$1.ext" -out "$ca/$1.pem" 2>/dev/null
}
issue signer "Throw-away code signer" codeSigning
issue tsa "Throw-away time stamps" critical,timeStamping
password="signing-$(openssl rand -hex 12)"
printf '%s\n' "$password" >"$ca/password"
openssl pkcs12 -export -inkey "$ca/signer.key" -in "$ca/signer.pem" -certfile "$ca/ca.pem" \
    -passout "file:$ca/password" -out "$ca/signer.p12"
python3 "$tests/timestamp-server.py" "$ca/tsa.pem" "$ca/tsa.key" "$ca/ca.pem" 300 >"$work/tsa-port" &
service=$!
for _ in $(seq 100); do
    [ ! -s "$work/tsa-port" ] || break
    sleep 0.1
done
signed=$(release "$work/signed.log" --sign "$ca/signer.p12" --sign-password-file "$ca/password" \
    --timestamp "http://127.0.0.1:$(head -n 1 "$work/tsa-port")" x86)
signed_zip=$copy/$(head -n 1 <<<"$signed")
mkdir "$work/signed"
(cd "$work/signed" && cmake -E tar xf "$signed_zip")
bin=$work/signed/$package/bin
for binary in "${binaries[@]}"; do
    if osslsigncode verify -CAfile "$ca/ca.pem" -TSA-CAfile "$ca/ca.pem" -in "$bin/$binary" \
            >"$work/verify.log" 2>&1 &&
       grep -q '^Message digest algorithm *: SHA256' "$work/verify.log" &&
       grep -q '^Timestamp Server Signature verification: ok' "$work/verify.log"; then
        pass "$binary is signed with SHA-256, time-stamped, and verifies against the CA"
    else
        fail "$binary is not signed with SHA-256 and time-stamped, or does not verify against the CA"
        sed 's/^/  /' "$work/verify.log"
    fi
done
grep -rqF "$password" "$copy/build" "$work/signed.log" &&
    fail "the password stands in the build folder or its output" ||
    pass "the password stands nowhere in the build folder or its output"
WINEPREFIX=$prefix WINEDEBUG=-all bash "$tests/check-windows-package.sh" $(sed "s|^|$copy/|" <<<"$signed") "$oracle" |
    sed 's/^/  /' && pass "the signed package holds everything" || fail "the signed package"
check "the signed trn46ce.exe converts a certificate as the OpenSSL command line does" \
    "$(cd "$work" && WINEPREFIX=$prefix WINEDEBUG=-all wine "$bin/trn46ce.exe" der2pem \
        "$source/samples/sample-cert.der" 2>&1 | tr -d '\r')" \
    "$(openssl x509 -inform DER -in "$source/samples/sample-cert.der")"
# One byte in the code changed, after the signature was made.
tampered=$work/TRN46CE-tampered.dll
cp "$bin/TRN46CE.dll" "$tampered"
text=$((16#$(i686-w64-mingw32-objdump -h "$tampered" | awk '$2 == ".text" { print $6 }')))
printf '\xcc' | dd of="$tampered" bs=1 seek=$((text + 64)) conv=notrunc status=none
cmp -s "$bin/TRN46CE.dll" "$tampered" && fail "no byte of the copy was changed" ||
    pass "a byte of the signed TRN46CE.dll's code is changed"
osslsigncode verify -CAfile "$ca/ca.pem" -in "$tampered" >"$work/verify.log" 2>&1 &&
    fail "a tampered signed TRN46CE.dll verifies" || pass "a tampered signed TRN46CE.dll fails verification"

echo "check-release-script: unsigned again, in the same folder"
again=$(release "$work/again.log" x86)
cmp -s "$copy/$(head -n 1 <<<"$again")" "$work/unsigned.zip" && pass "the same package as the first unsigned run" ||
    fail "an unsigned run after a signed one differs from the first"

[ "$failures" -eq 0 ] && echo "the release script holds" || { echo "$failures checks failed"; exit 1; }
