#!/usr/bin/env bash
# Checks that the Windows ZIP holds what a host needs.
# Usage: check-windows-package.sh ZIP
set -euo pipefail
expected=(README.txt bin/TRN46CE.dll bin/TRN46SL.dll bin/trn46ce.exe include/trn46ce.h
          lib/TRN46CE.def lib/libTRN46CE.dll.a)
listing=$(cmake -E tar tf "$1")
missing=0
for entry in "${expected[@]}"; do
    if grep -qx "$entry" <<<"$listing"; then
        echo "ok: $entry"
    else
        echo "MISSING: $entry"
        missing=$((missing + 1))
    fi
done
[ "$missing" -eq 0 ] && echo "the package holds everything" || exit 1
