#!/usr/bin/env bash
# Installs, from Debian's packages, what fetching and building OpenSSL's
# source needs (scripts/openssl-source.sh): the archives' source package
# entries beside the binary ones, the tools that fetch and unpack a source
# package, patch for the project's changes to it, and perl and make for
# OpenSSL's Configure.
set -euo pipefail

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

packages=(dpkg-dev patch perl make)

# Set when the package lists must be read anew.
stale=0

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

bash "$(dirname "$0")/apt-install.sh" setup-openssl-source "$stale" "${packages[@]}"
