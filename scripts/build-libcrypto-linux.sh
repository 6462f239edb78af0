#!/usr/bin/env bash
# Builds a shared libcrypto natively from the same OpenSSL source (and the
# same patches) as the Windows builds, once, and reuses it after.
# Usage: build-libcrypto-linux.sh fuzz|plain [DIR]
#   fuzz   built with clang and the fuzz targets' instrumentation (libFuzzer's
#          coverage, AddressSanitizer, UndefinedBehaviorSanitizer), into
#          build/libcrypto-fuzz: the `fuzz` preset links against it, so that
#          the fuzz targets follow the branches of libcrypto's decoders as
#          well as the project's own.
#   plain  built with gcc as Debian builds its own, into
#          build/libcrypto-plain: the native tests that need the project's
#          patches load it in place of the system's libcrypto (same version,
#          same interface; LD_LIBRARY_PATH).
# DIR receives include/, lib/libcrypto.so* and BUILD-INFO (the OpenSSL
# version, the source and its SHA-256, the patches, the Configure options).
# A cache whose BUILD-INFO matches what this script builds is used as it is.
#
# shared: one libcrypto in a process whose runner library and test or fuzz
# target both link it. no-module builds the legacy provider into libcrypto,
# as the runner loads it (no module file is looked for). fuzz: no-asm, since
# the sanitizers and the coverage see only compiled C; alignment is not
# checked: libcrypto reads unaligned words on purpose where the processor
# allows it (OpenSSL's own fuzzing builds leave that check out too). Only
# libcrypto is built, not the command line or OpenSSL's tests.
set -euo pipefail
source "$(dirname "$0")/openssl-source.sh"
cd "$(dirname "$0")/.."
kind=${1:-}
case $kind in
    fuzz)
        compiler=clang target=linux-x86_64-clang
        options=(shared no-module no-asm no-tests --openssldir=/usr/lib/ssl
                 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=alignment
                 -fno-sanitize-recover=all -fno-omit-frame-pointer) ;;
    plain)
        compiler=gcc target=linux-x86_64
        options=(shared no-module no-tests --openssldir=/usr/lib/ssl) ;;
    *) echo "build-libcrypto-linux: fuzz or plain, not '$kind'" >&2; exit 2 ;;
esac
cache=$(realpath -m "${2:-build/libcrypto-$kind}")
info="$openssl_source_info
configure=$target ${options[*]}
compiler=$($compiler --version | head -n 1)"
if [ -f "$cache/lib/libcrypto.so" ] && [ "$(cat "$cache/BUILD-INFO" 2>/dev/null)" = "$info" ]; then
    exit 0
fi
bash scripts/setup-openssl-source.sh

work=$cache.work
rm -rf "$work"
mkdir -p "$work"
cd "$work"
enter_openssl_source "build-libcrypto-linux $kind"
echo "build-libcrypto-linux: building libcrypto ($target, $kind) in $PWD"
started=$(date +%s)
CC=$compiler ./Configure "$target" "${options[@]}" >configure.log
make -s build_generated >build.log 2>&1 || { tail -n 30 build.log; exit 1; }
make -s -j"$(nproc)" libcrypto.so >>build.log 2>&1 || { tail -n 30 build.log; exit 1; }

rm -rf "$cache"
mkdir -p "$cache/lib"
cp -P libcrypto.so libcrypto.so.* "$cache/lib/"
cp -r include "$cache/include"
printf '%s\n' "$info" >"$cache/BUILD-INFO"
cd /
rm -rf "$work"
echo "build-libcrypto-linux: done in $(($(date +%s) - started)) s on $(nproc) cores, $cache"
