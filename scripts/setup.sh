#!/usr/bin/env bash
# Installs, from Debian's packages, whatever building, testing, fuzzing and
# benchmarking the native libraries needs and the machine lacks. The OpenSSL
# command line is there only as the tests' oracle and the benchmarks'
# comparison.
set -euo pipefail

packages=(cmake make g++ libssl-dev openssl libgtest-dev libbenchmark-dev python3 valgrind clang libclang-rt-14-dev
          pkg-config python3-pip python3-setuptools python3-wheel python3-venv
          mono-mcs mono-runtime strace python3-cryptography bindfs exfat-fuse exfatprogs dosfstools)

# What is missing, or older than the archive's candidate: every package is
# brought to its final version here, before anything is configured, so that
# no build records a version (libcrypto's, say) that a later upgrade
# replaces.
wanted() {
    {
        dpkg-query -W -f='installed ${Package} ${Status} ${Version}\n' "${packages[@]}" 2>/dev/null || true
        apt-cache policy "${packages[@]}" 2>/dev/null |
            awk '/^[^ ]/ { sub(/:$/, ""); name = $1 } /^  Candidate: / { print "candidate", name, $2 }'
    } | awk -v list="${packages[*]}" '
        $1 == "installed" && $3 $4 $5 == "installokinstalled" { installed[$2] = $6 }
        $1 == "candidate" && $3 != "(none)" { candidate[$2] = $3 }
        END {
            n = split(list, names, " ")
            for (i = 1; i <= n; ++i) {
                p = names[i]
                if (!(p in installed) || (p in candidate && candidate[p] != installed[p])) print p
            }
        }'
}
mapfile -t missing < <(wanted)
if ((${#missing[@]} > 0)); then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -q
    mapfile -t missing < <(wanted)
    echo "setup: installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
