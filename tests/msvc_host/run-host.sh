#!/usr/bin/env bash
# Builds tests/msvc_host/host.c as a host developer with Microsoft's
# toolchain would (clang in MSVC mode, lld-link, TRN46CE.lib and no MinGW
# import library), runs it under Wine beside the DLLs, and compares its texts
# with the OpenSSL command line's.
# Usage: run-host.sh INCLUDE_DIR TRN46CE.lib DLL_DIR ORACLE_DIR DATA_DIR
# The tools are CLANG, LLD_LINK and LLVM_DLLTOOL, else found on the path;
# MSVC_TARGET is i686-pc-windows-msvc (the default) or x86_64-pc-windows-msvc.
set -euo pipefail
include=$1 lib=$2 dlls=$3 oracle=$4 data=$5
here=$(cd "$(dirname "$0")" && pwd)
clang=${CLANG:-clang} lld_link=${LLD_LINK:-lld-link} dlltool=${LLVM_DLLTOOL:-llvm-dlltool}
target=${MSVC_TARGET:-i686-pc-windows-msvc}
work=$(mktemp -d)
trap 'umount "$work/read-only" 2>/dev/null || true; rm -rf "$work"' EXIT

# kernel32.def names the stdcall functions with their @N, as 32-bit Windows
# has them; x64 has no decoration, so there they go without.
case $target in
    i686-*) machine=i386 ;;
    x86_64-*) machine=i386:x86-64 ;;
    *) echo "run-host: unknown target $target" >&2; exit 2 ;;
esac
if [ "$machine" = i386 ]; then
    cp "$here/kernel32.def" "$work/kernel32.def"
else
    sed 's/@[0-9]*$//' "$here/kernel32.def" >"$work/kernel32.def"
fi
"$dlltool" -m "$machine" -k -d "$work/kernel32.def" -l "$work/kernel32.lib"
"$clang" "--target=$target" -O2 -ffreestanding -fno-builtin -fno-stack-protector \
    -Wall -Wextra -Werror -I "$include" -c "$here/host.c" -o "$work/host.obj"
"$lld_link" /nologo /entry:HostMain /subsystem:console /nodefaultlib \
    "/out:$work/host.exe" "$work/host.obj" "$lib" "$work/kernel32.lib"

failures=0
check() {  # WHAT FILE EXPECTED-FILE
    if cmp -s "$2" "$3"; then
        echo "ok: $1"
    else
        echo "FAILED: $1 ($2 differs from $3)"
        failures=$((failures + 1))
    fi
}

# The host imports both functions by their plain names.
imports=$(llvm-objdump -p "$work/host.exe" 2>/dev/null || "${OBJDUMP:-i686-w64-mingw32-objdump}" -p "$work/host.exe")
for name in QVIKE_DerToPem QVIKE_Pkcs12 QVIKE_DerToPemEx QVIKE_Pkcs12Ex; do
    if grep -Eq "^[[:space:]]+[0-9]+[[:space:]]+$name\$" <<<"$imports"; then
        echo "ok: host.exe imports $name by its plain name"
    else
        echo "FAILED: host.exe does not import $name by its plain name"
        failures=$((failures + 1))
    fi
done

run() {  # CERTIFICATE BUNDLE PASSWORD|-
    local dir=$work/$2
    mkdir -p "$dir"
    cp "$work/host.exe" "$dlls/TRN46CE.dll" "$dlls/TRN46SL.dll" "$dir/"
    cp "$data/$1.der" "$dir/cert.der"
    cp "$data/$2.p12" "$dir/bundle.p12"
    [ "$3" = "-" ] || printf '%s' "$3" >"$dir/password"
    local code=0
    (cd "$dir" && wine host.exe </dev/null) || code=$?
    if [ "$code" -ne 0 ]; then
        echo "FAILED: host.exe with $1.der and $2.p12 exited with $code"
        failures=$((failures + 1))
        return
    fi
    check "$1.der to PEM" "$dir/cert.pem" "$oracle/$1.x509.pem"
    check "$2.p12 certificates" "$dir/certs.pem" "$oracle/$2.certs.pem"
    check "$1.der to PEM, Ex" "$dir/ex-cert.pem" "$oracle/$1.x509.pem"
    check "$2.p12 certificates, Ex" "$dir/ex-certs.pem" "$oracle/$2.certs.pem"
}

# Without a password the full text has its key unencrypted: the same bytes as
# the command line's. With one, the key is encrypted under a fresh salt.
run rsa2048 empty-password -
check "empty-password.p12 full text" "$work/empty-password/full.pem" "$oracle/empty-password.full.pem"
run ec-p256 modern Secret-123
# There, everything up to the key's first line is the command line's text.
upto_key() { sed '/-----BEGIN ENCRYPTED PRIVATE KEY-----/q' "$1" >"$2" || true; }
upto_key "$work/modern/full.pem" "$work/full-head"
upto_key "$oracle/modern.full.pem" "$work/oracle-head"
check "modern.p12 full text up to its encrypted key" "$work/full-head" "$work/oracle-head"

# From a folder that cannot be written (a read-only file system: as root,
# Wine's own checks of access rights would not stop it): the original
# exports give nothing there, the Ex exports their texts.
readonly_dir=$work/read-only
mkdir -p "$readonly_dir"
if mount -t tmpfs -o size=16m tmpfs "$readonly_dir" 2>/dev/null; then
    cp "$work/host.exe" "$dlls/TRN46CE.dll" "$dlls/TRN46SL.dll" "$readonly_dir/"
    cp "$data/rsa2048.der" "$readonly_dir/cert.der"
    cp "$data/modern.p12" "$readonly_dir/bundle.p12"
    printf '%s' Secret-123 >"$readonly_dir/password"
    cp "$oracle/rsa2048.x509.pem" "$readonly_dir/expected-cert.pem"
    cp "$oracle/modern.certs.pem" "$readonly_dir/expected-certs.pem"
    : >"$readonly_dir/read-only"
    mount -o remount,ro "$readonly_dir"
    code=0
    (cd "$readonly_dir" && wine host.exe </dev/null) || code=$?
    umount "$readonly_dir"
    if [ "$code" -eq 0 ]; then
        echo "ok: from a read-only folder the Ex exports convert, the original ones give nothing"
    else
        echo "FAILED: host.exe in a read-only folder exited with $code"
        failures=$((failures + 1))
    fi
else
    echo "skipped: a read-only folder (mounting a file system needs root)"
fi

[ "$failures" -eq 0 ] && echo "the MSVC-style host works" || { echo "$failures checks failed"; exit 1; }
