#!/usr/bin/env bash
# Cross-builds a static libcrypto for Windows from Debian's OpenSSL source
# package, once, and reuses it after.
# Usage: build-libcrypto-windows.sh [x86|x64] [DIR]
#   x86 (the default) for 32-bit Windows, into build/libcrypto-windows-x86;
#   x64 for 64-bit Windows, into build/libcrypto-windows-x64.
# DIR receives include/, lib/libcrypto.a, LICENSE.txt (OpenSSL's licence)
# and BUILD-INFO (the source package version and the Configure options). A
# cache whose BUILD-INFO matches what this script builds is used as it is.
# For the benchmarks (scripts/bench-windows.sh): TRN46_LIBCRYPTO_ASM=no
# builds the C code alone (no-asm, Debian's source as it is), and
# TRN46_OPENSSL_APP=yes builds the command line too, DIR/bin/openssl.exe.
#
# The version is chosen here, not found: the build fails when it cannot be
# fetched. Change it together with package/README.txt.
openssl_source_version=3.0.20-1~deb12u2
#
# no-module builds the legacy provider into libcrypto, so that the runner can
# load "legacy" and "default" with no module file beside it. The x86
# assembly is built: Debian's pic.patch, which makes it position-independent
# the way ELF needs and COFF cannot hold, is reverted for this target; no
# other change is made to Debian's source.
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:-x86}
case $arch in
    x86) target=mingw triple=i686-w64-mingw32 ;;
    x64) target=mingw64 triple=x86_64-w64-mingw32 ;;
    *) echo "build-libcrypto-windows: unknown architecture '$arch' (x86 or x64)" >&2; exit 2 ;;
esac
cache=${2:-$PWD/build/libcrypto-windows-$arch}
options=(no-shared no-module)
reverted=pic.patch
if [ "${TRN46_LIBCRYPTO_ASM:-yes}" = no ]; then
    options+=(no-asm)
    reverted=none
fi
targets=(libcrypto.a)
info="openssl_source_version=$openssl_source_version
configure=$target ${options[*]}
patches_reverted=$reverted"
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
echo "build-libcrypto-windows: fetching Debian's OpenSSL source package $openssl_source_version"
if ! apt-get source -q "openssl=$openssl_source_version" >source.log 2>&1; then
    cat source.log >&2
    echo "build-libcrypto-windows: cannot fetch the OpenSSL source package $openssl_source_version;" \
         "pick one that 'apt-cache showsrc openssl' lists and that can be fetched, and set" \
         "openssl_source_version in $0" >&2
    exit 1
fi
cd "openssl-${openssl_source_version%%-*}"
[ "$reverted" = none ] || patch -s -R -p1 <"debian/patches/$reverted"

# The same bytes from every build: a date from the source package's
# changelog for OpenSSL's build information, and archives without times.
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -S Timestamp)
export SOURCE_DATE_EPOCH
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
