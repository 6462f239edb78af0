#!/usr/bin/env bash
# Reads the import and export tables of the built Windows files with objdump
# and checks what a host relies on:
# - TRN46CE.dll exports what res/exports.txt lists for it, by ordinal and by
#   its plain name, and nothing else;
# - it does not import TRN46SL.dll: it loads it at run time from its own
#   folder, never through the DLL search path;
# - TRN46SL.dll exports the ordinals res/exports.txt lists for it (the tool
#   run, the conversion in memory, its OpenSSL version) and no name;
# - none of the files needs a MinGW runtime DLL: each imports system DLLs
#   and the project's own only;
# - each names Windows Vista (6.0), the lowest version its imports need, as
#   its operating system and subsystem version.
# Usage: check-windows-dlls.sh OBJDUMP TRN46CE.dll TRN46SL.dll trn46ce.exe
set -euo pipefail
objdump=$1 ce=$2 sl=$3 exe=$4
table=$(dirname "$0")/../res/exports.txt
failures=0
check() {  # WHAT ACTUAL EXPECTED
    if [ "$2" = "$3" ]; then
        echo "ok: $1"
    else
        echo "FAILED: $1"
        echo "  expected: $(printf '%s' "$3" | tr '\n' '|')"
        echo "  found:    $(printf '%s' "$2" | tr '\n' '|')"
        failures=$((failures + 1))
    fi
}

# The lines of one section of objdump's report, from its heading to the
# next empty line.
section() {  # FILE HEADING
    "$objdump" -p "$1" | awk -v heading="$2" 'index($0, heading) == 1 { on = 1; next } on && /^$/ { exit } on'
}

ordinals() { section "$1" "Export Address Table -- Ordinal Base" | sed -n 's/.*+base\[ *\([0-9]*\)\].*/\1/p'; }
# The table's ordinals of one library; its names exported by name, each with
# its ordinal as objdump shows it (counted from the base, 1), by name.
table_ordinals() { awk -v library="$1" '$1 == library { print $2 }' "$table"; }
table_names() {
    awk -v library="$1" '$1 == library && $5 == "by-name" { printf "[%4d] %s\n", $2 - 1, $3 }' "$table" | LC_ALL=C sort -k3
}
check "TRN46CE.dll exports the table's ordinals" "$(ordinals "$ce")" "$(table_ordinals TRN46CE)"
check "TRN46CE.dll export names and their ordinals" \
    "$(section "$ce" "[Ordinal/Name Pointer] Table" | sed 's/^[[:space:]]*//')" "$(table_names TRN46CE)"
check "TRN46SL.dll exports the table's ordinals" "$(ordinals "$sl")" "$(table_ordinals TRN46SL)"
check "TRN46SL.dll export names" \
    "$(section "$sl" "[Ordinal/Name Pointer] Table" | sed 's/^[[:space:]]*//')" "$(table_names TRN46SL)"
check "TRN46CE.dll does not import TRN46SL.dll (it loads it from its own folder)" \
    "$("$objdump" -p "$ce" | sed -n 's/^[[:space:]]*DLL Name: //p' | grep -ix 'TRN46SL.dll' || true)" ""

system='^(KERNEL32|msvcrt|ADVAPI32|USER32|CRYPT32|WS2_32|TRN46CE|TRN46SL)\.dll$'
for file in "$ce" "$sl" "$exe"; do
    others=$("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p' | grep -viE "$system" || true)
    check "$(basename "$file") imports only system DLLs and the project's own" "$others" ""
done

for file in "$ce" "$sl" "$exe"; do
    check "$(basename "$file") needs Windows 6.0 (Vista) or later" \
        "$("$objdump" -p "$file" | awk '/^Major(OSystem|Subsystem)Version|^Minor(OSystem|Subsystem)Version/ { print $1, $2 }')" \
        $'MajorOSystemVersion 6\nMinorOSystemVersion 0\nMajorSubsystemVersion 6\nMinorSubsystemVersion 0'
done

[ "$failures" -eq 0 ] && echo "all checks passed" || { echo "$failures checks failed"; exit 1; }
