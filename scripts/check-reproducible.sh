#!/usr/bin/env bash
# Makes the 32-bit Windows package twice from the current commit with the
# release script (make-windows-zips.sh, unsigned, SOURCE_DATE_EPOCH unset
# as a vendor runs it), in two temporary clones of different names, and
# compares byte for byte what it ships: the DLLs and the front end (as
# linked, and stripped), their debug files, both import libraries and both
# ZIPs. Both clones get a copy of the libcrypto cache, which is built the
# same way every time (see build-libcrypto-windows.sh); with --libcrypto,
# libcrypto is built twice as well, in two other folders, and compared too.
# Usage: check-reproducible.sh [--libcrypto]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-windows.sh
commit=$(git rev-parse HEAD)
unset SOURCE_DATE_EPOCH
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
same() {  # WHAT FILE-A FILE-B
    if cmp -s "$2" "$3"; then
        echo "ok: $1 is the same in both builds"
    else
        echo "DIFFERS: $1"
        failures=$((failures + 1))
    fi
}

if [ "${1:-}" = --libcrypto ]; then
    bash scripts/build-libcrypto-windows.sh x86 "$work/one/libcrypto" >/dev/null
    bash scripts/build-libcrypto-windows.sh x86 "$work/second-build/libcrypto" >/dev/null
    same libcrypto.a "$work/one/libcrypto/lib/libcrypto.a" "$work/second-build/libcrypto/lib/libcrypto.a"
fi
bash scripts/build-libcrypto-windows.sh
libcrypto=$PWD/build/libcrypto-windows-x86

builds=("$work/a/src" "$work/build-two/source")
for src in "${builds[@]}"; do
    echo "check-reproducible: building $commit in $src"
    git clone -q --no-hardlinks . "$src"
    git -C "$src" checkout -q "$commit"
    mkdir -p "$src/build"
    cp -a "$libcrypto" "$src/build/"
    bash "$src/scripts/make-windows-zips.sh" x86 >/dev/null 2>"$work/build.log" || { cat "$work/build.log"; exit 1; }
done

a=${builds[0]}/build/windows-x86-release b=${builds[1]}/build/windows-x86-release
for file in bin/TRN46CE.dll bin/TRN46SL.dll bin/trn46ce.exe TRN46CE.lib libTRN46CE.dll.a; do
    same "$file" "$a/$file" "$b/$file"
done
for file in "$a"/stripped/* "$a"/TRN46CE-*.zip; do
    name=${file#"$a"/}
    same "$name" "$file" "$b/$name"
done
[ "$failures" -eq 0 ] && echo "both builds are the same" || { echo "$failures files differ"; exit 1; }
