#!/usr/bin/env bash
# trn46ce.exe in a folder with TRN46CE.dll and no TRN46SL.dll: each command
# fails (exit 1) in one line that names the missing runner and the path it
# was looked for at, and --version too, after the library's version.
# Usage: check-missing-runner.sh WINE FOLDER CERTIFICATE.der BUNDLE.p12
set -uo pipefail
wine=$1 folder=$2 der=$3 bundle=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
expected="trn46ce: the tool runner TRN46SL is missing: it was looked for at Z:${folder//\//\\}\\TRN46SL.dll, beside the library; install both libraries of one package side by side"
while IFS='|' read -r what arguments; do
    # shellcheck disable=SC2086
    "$wine" "$folder/trn46ce.exe" $arguments >out 2>err </dev/null
    status=$?
    error=$(tr -d '\r' <err)
    if [ "$status" = 1 ] && [ "$error" = "$expected" ]; then
        echo "ok: $what"
    else
        echo "FAILED: $what: exit $status, said: $error"
        failures=$((failures + 1))
    fi
done <<LIST
der2pem|der2pem $der
pkcs12|pkcs12 $bundle
--version|--version
LIST
if tr -d "\r" <out | grep -qx "trn46ce (TRN46CE [0-9.]*)"; then
    echo "ok: --version shows the library's version first"
else
    echo "FAILED: --version wrote: $(cat out)"
    failures=$((failures + 1))
fi
[ "$failures" = 0 ]
