#!/usr/bin/env bash
# Builds libcrypto natively with clang and the fuzz targets' instrumentation
# (libFuzzer's coverage, AddressSanitizer, UndefinedBehaviorSanitizer), from
# the same OpenSSL source as the Windows builds, once, and reuses it after.
# The `fuzz` preset links against it, so that the fuzz targets follow the
# branches of libcrypto's decoders as well as the project's own.
# Usage: build-libcrypto-fuzz.sh [DIR]   (default build/libcrypto-fuzz)
# DIR receives include/, lib/libcrypto.so* and BUILD-INFO (the OpenSSL
# version, the source and its SHA-256, the Configure options). A cache whose
# BUILD-INFO matches what this script builds is used as it is.
#
# no-asm: the sanitizers and the coverage see only compiled C, so every
# routine is C. shared: one libcrypto in a process whose runner library and
# fuzz target both link it. no-module builds the legacy provider into
# libcrypto, as the runner loads it. Alignment is not checked: libcrypto
# reads unaligned words on purpose where the processor allows it (OpenSSL's
# own fuzzing builds leave that check out too). Only libcrypto is built, not
# the command line or OpenSSL's tests.
set -euo pipefail
source "$(dirname "$0")/openssl-source.sh"
cd "$(dirname "$0")/.."
cache=$(realpath -m "${1:-build/libcrypto-fuzz}")
target=linux-x86_64-clang
options=(shared no-module no-asm no-tests --openssldir=/usr/lib/ssl
         -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=alignment
         -fno-sanitize-recover=all -fno-omit-frame-pointer)
info="$openssl_source_info
configure=$target ${options[*]}
compiler=$(clang --version | head -n 1)"
if [ -f "$cache/lib/libcrypto.so" ] && [ "$(cat "$cache/BUILD-INFO" 2>/dev/null)" = "$info" ]; then
    exit 0
fi
bash scripts/setup-openssl-source.sh

work=$cache.work
rm -rf "$work"
mkdir -p "$work"
cd "$work"
enter_openssl_source build-libcrypto-fuzz
echo "build-libcrypto-fuzz: building libcrypto ($target, instrumented) in $PWD"
started=$(date +%s)
CC=clang ./Configure "$target" "${options[@]}" >configure.log
make -s build_generated >build.log 2>&1 || { tail -n 30 build.log; exit 1; }
make -s -j"$(nproc)" libcrypto.so >>build.log 2>&1 || { tail -n 30 build.log; exit 1; }

rm -rf "$cache"
mkdir -p "$cache/lib"
cp -P libcrypto.so libcrypto.so.* "$cache/lib/"
cp -r include "$cache/include"
printf '%s\n' "$info" >"$cache/BUILD-INFO"
cd /
rm -rf "$work"
echo "build-libcrypto-fuzz: done in $(($(date +%s) - started)) s on $(nproc) cores, $cache"
