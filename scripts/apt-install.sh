#!/usr/bin/env bash
# Installs those of PACKAGES that the machine lacks, from Debian's archive;
# reads the package lists anew first when any is missing or when STALE is 1
# (the caller changed the package sources or architectures). NAME names the
# caller in its message.
# Usage: apt-install.sh NAME STALE PACKAGE...
set -euo pipefail
name=$1 stale=$2
shift 2
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
missing=()
for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]} > 0)) || [ "$stale" -eq 1 ]; then
    "${sudo[@]}" apt-get update -q
fi
if ((${#missing[@]} > 0)); then
    echo "$name: installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
