#!/usr/bin/env bash
# Installs, from Debian's packages, whatever building, testing, fuzzing and
# benchmarking the native libraries needs and the machine lacks. The OpenSSL
# command line is there only as the tests' oracle and the benchmarks'
# comparison.
set -euo pipefail

packages=(cmake make g++ libssl-dev openssl libgtest-dev libbenchmark-dev python3 valgrind clang libclang-rt-14-dev
          pkg-config python3-pip python3-setuptools python3-wheel python3-venv
          mono-mcs mono-runtime strace)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]} > 0)); then
    echo "setup: installing ${missing[*]}"
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
