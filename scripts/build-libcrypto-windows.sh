#!/usr/bin/env bash
# Cross-builds a static libcrypto for Windows from OpenSSL's own source, as
# Debian's archive carries it, once, and reuses it after.
# Usage: build-libcrypto-windows.sh [x86|x64] [DIR]
#   x86 (the default) for 32-bit Windows, into build/libcrypto-windows-x86;
#   x64 for 64-bit Windows, into build/libcrypto-windows-x64.
# DIR receives include/, lib/libcrypto.a, LICENSE.txt (OpenSSL's licence)
# and BUILD-INFO (the OpenSSL version, the source and its SHA-256, the
# Configure options). A cache whose BUILD-INFO matches what this script
# builds is used as it is.
# For the benchmarks (scripts/bench-windows.sh): TRN46_OPENSSL_APP=yes
# builds the command line too, DIR/bin/openssl.exe.
#
# The source and its version: scripts/openssl-source.sh.
source "$(dirname "$0")/openssl-source.sh"
#
# no-module builds the legacy provider into libcrypto, so that the runner can
# load "legacy" and "default" with no module file beside it. The assembly is
# built.
# The folders compiled into libcrypto (OPENSSLDIR for a configuration file,
# ENGINESDIR and MODULESDIR for code to load) are under Program Files, which
# only administrators can write. Without --prefix and --openssldir they
# would be /usr/local/ssl, /usr/local/lib/engines-3 and
# /usr/local/lib/ossl-modules: on Windows \usr\local\... on the current
# drive, a folder any user may create. package/README.txt states them.
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:-x86}
case $arch in
    x86) target=mingw triple=i686-w64-mingw32 ;;
    x64) target=mingw64 triple=x86_64-w64-mingw32 ;;
    *) echo "build-libcrypto-windows: unknown architecture '$arch' (x86 or x64)" >&2; exit 2 ;;
esac
cache=$(realpath -m "${2:-build/libcrypto-windows-$arch}")
prefix="C:/Program Files/TRN46CE/OpenSSL"
options=(no-shared no-module "--prefix=$prefix" --openssldir=ssl)  # OPENSSLDIR: $prefix/ssl
targets=(libcrypto.a)
info="$openssl_source_info
configure=$target ${options[*]}"
if [ "${TRN46_OPENSSL_APP:-no}" = yes ]; then
    targets+=(apps/openssl.exe)
    info+=$'\nopenssl_app=yes'
fi
if [ -f "$cache/lib/libcrypto.a" ] && [ "$(cat "$cache/BUILD-INFO" 2>/dev/null)" = "$info" ]; then
    exit 0
fi
bash scripts/setup-windows.sh

work=$cache.work
rm -rf "$work"
mkdir -p "$work"
cd "$work"
enter_openssl_source build-libcrypto-windows
echo "build-libcrypto-windows: building libcrypto ($target) in $PWD"
CC=gcc-posix ./Configure "$target" "${options[@]}" --cross-compile-prefix="$triple-" >configure.log
make -s build_generated >build.log 2>&1 || { tail -n 30 build.log; exit 1; }
make -s -j"$(nproc)" ARFLAGS=rD "${targets[@]}" >>build.log 2>&1 || { tail -n 30 build.log; exit 1; }

rm -rf "$cache"
mkdir -p "$cache/lib"
cp libcrypto.a "$cache/lib/"
cp -r include "$cache/include"
cp LICENSE.txt "$cache/"
if [ -f apps/openssl.exe ]; then
    mkdir -p "$cache/bin"
    cp apps/openssl.exe "$cache/bin/"
fi
printf '%s\n' "$info" >"$cache/BUILD-INFO"
cd /
rm -rf "$work"
echo "build-libcrypto-windows: done, $cache"
