#!/usr/bin/env bash
# Installs, from Debian's packages, what cross-building the Windows DLLs and
# testing them under Wine needs: the MinGW-w64 compilers for 32-bit and for
# 64-bit Windows, Wine with its 32-bit and 64-bit parts, and (for building
# libcrypto) what fetching and building Debian's OpenSSL source package
# needs (scripts/setup-openssl-source.sh); clang, lld and llvm make the
# import library for MSVC-style linkers and build the host that tests it;
# osslsigncode signs the DLLs and the program of a release
# (make-windows-zips.sh --sign).
set -euo pipefail
bash "$(dirname "$0")/setup-openssl-source.sh"

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

packages=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686 g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
          wine wine32 wine64 patch clang lld llvm osslsigncode)

# Set when the package lists must be read anew.
stale=0

# Wine's 32-bit part comes from the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo[@]}" dpkg --add-architecture i386
    stale=1
fi

bash "$(dirname "$0")/apt-install.sh" setup-windows "$stale" "${packages[@]}"
