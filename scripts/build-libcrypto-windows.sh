#!/usr/bin/env bash
# Cross-builds a static libcrypto for 32-bit Windows from Debian's OpenSSL
# source package, once, into build/libcrypto-windows-x86 (its include/ and
# lib/libcrypto.a). A cache that is already there is used as it is.
#
# no-module builds the legacy provider into libcrypto, so that the runner can
# load "legacy" and "default" with no module file beside it. no-asm because
# Debian's patches break the x86 assembly for this target.
set -euo pipefail
cd "$(dirname "$0")/.."
cache=$PWD/build/libcrypto-windows-x86
if [ -f "$cache/lib/libcrypto.a" ] && [ -f "$cache/include/openssl/opensslv.h" ]; then
    exit 0
fi
bash scripts/setup-windows.sh

work=$PWD/build/libcrypto-windows-x86.work
rm -rf "$work"
mkdir -p "$work"
cd "$work"
# The newest version whose source can be had: an archive may list a version
# whose files it does not hold yet.
fetched=0
for version in $(apt-cache showsrc openssl | sed -n 's/^Version: //p' | sort -rV); do
    echo "build-libcrypto-windows: fetching Debian's OpenSSL source package $version"
    if apt-get source -q "openssl=$version" >source.log 2>&1; then
        fetched=1
        break
    fi
    rm -rf ./openssl*
done
[ "$fetched" -eq 1 ] || { cat source.log; exit 1; }
source_dir=$(find . -maxdepth 1 -type d -name 'openssl-*' | head -n 1)
cd "$source_dir"
echo "build-libcrypto-windows: building libcrypto in $work/$source_dir"
CC=gcc-posix ./Configure mingw no-shared no-module no-asm --cross-compile-prefix=i686-w64-mingw32- >configure.log
make -s build_generated >build.log 2>&1 || { tail -n 30 build.log; exit 1; }
make -s -j"$(nproc)" libcrypto.a >>build.log 2>&1 || { tail -n 30 build.log; exit 1; }

rm -rf "$cache"
mkdir -p "$cache/lib"
cp libcrypto.a "$cache/lib/"
cp -r include "$cache/include"
cd /
rm -rf "$work"
echo "build-libcrypto-windows: done, $cache"
