#!/usr/bin/env bash
# Installs, from Debian's packages, what cross-building the Windows DLLs and
# testing them under Wine needs: the MinGW-w64 compilers for 32-bit and for
# 64-bit Windows, Wine with its 32-bit and 64-bit parts, and (for building
# libcrypto) the tools that unpack Debian's OpenSSL source package; clang,
# lld and llvm make the import library for MSVC-style linkers and build the
# host that tests it; osslsigncode signs the DLLs and the program of a
# release (make-windows-zips.sh --sign).
set -euo pipefail

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

packages=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686 g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
          wine wine32 wine64 dpkg-dev perl make patch clang lld llvm osslsigncode)

# Set when the package lists must be read anew.
stale=0

# Wine's 32-bit part comes from the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo[@]}" dpkg --add-architecture i386
    stale=1
fi

# Source packages come from the same archives as the binary ones.
for sources in /etc/apt/sources.list.d/*.sources; do
    [ -f "$sources" ] || continue
    if grep -q '^Types: deb$' "$sources"; then
        "${sudo[@]}" sed -i 's/^Types: deb$/Types: deb deb-src/' "$sources"
        stale=1
    fi
done
if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list && ! grep -q '^deb-src ' /etc/apt/sources.list; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | "${sudo[@]}" tee -a /etc/apt/sources.list >/dev/null
    stale=1
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]} > 0)) || [ "$stale" -eq 1 ]; then
    "${sudo[@]}" apt-get update -q
fi
if ((${#missing[@]} > 0)); then
    echo "setup-windows: installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
