#!/usr/bin/env bash
# Checks the Windows package as a host developer gets it, the 32-bit one
# (TRN46CE-<version>-win32.zip) or the 64-bit one (-win64.zip):
# - the ZIP holds one folder, named as the ZIP, with exactly the files a host
#   needs, and no other;
# - the DLLs and the program are of the package's architecture, carry no
#   debug information, and link to their debug files, which the debug ZIP
#   holds (same name, same checksum);
# - the licences are there, SHA256SUMS lists every file with its right sum,
#   the README is the one of the architecture, has every value filled in and
#   no line of 80 characters or more;
# - the runner runs the OpenSSL version of the native command line that the
#   tests compare the texts with (trn46ce.exe --version), and the README
#   names it;
# - the .def and both import libraries have the names of the architecture
#   (32-bit: the stdcall names, imported under their plain names; 64-bit:
#   the plain names), and a host built with clang in MSVC mode and linked by
#   lld-link against TRN46CE.lib alone runs under Wine with the packaged DLLs.
# Usage: check-windows-package.sh ZIP DEBUG_ZIP ORACLE_DIR
set -euo pipefail
zip=$(realpath "$1") debug_zip=$(realpath "$2") oracle=$(realpath "$3")
tests=$(cd "$(dirname "$0")" && pwd)
# The exports a host gets, from the one table of them.
table=$tests/../res/exports.txt
top=$(basename "$zip" .zip)
case $top in
    *-win32)
        bits=32 triple=i686-w64-mingw32 format=pei-i386 msvc_target=i686-pc-windows-msvc
        # The stdcall names with their @N, imported under their plain names.
        mapfile -t exports < <(awk '$1 == "TRN46CE" { print $3 "@" $4 " @" $2 }' "$table")
        mapfile -t imports < <(awk '$1 == "TRN46CE" { print "__imp__" $3 "@" $4 }' "$table") ;;
    *-win64)
        bits=64 triple=x86_64-w64-mingw32 format=pei-x86-64 msvc_target=x86_64-pc-windows-msvc
        mapfile -t exports < <(awk '$1 == "TRN46CE" { print $3 " @" $2 }' "$table")
        mapfile -t imports < <(awk '$1 == "TRN46CE" { print "__imp_" $3 }' "$table") ;;
    *) echo "check-windows-package: $top is neither a -win32 nor a -win64 package" >&2; exit 2 ;;
esac
objdump=${OBJDUMP:-$triple-objdump}
objcopy=${OBJCOPY:-$triple-objcopy}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$tests/checks.sh"

files=(LICENSE README.txt SHA256SUMS bin/TRN46CE.dll bin/TRN46SL.dll bin/trn46ce.exe
       bindings/dotnet/Example.cs bindings/dotnet/Trn46ce.cs bindings/dotnet/Trn46ceExceptions.cs
       bindings/dotnet/Trn46ceExports.cs include/trn46ce.h include/trn46ce_version.h
       lib/TRN46CE.def lib/TRN46CE.lib lib/libTRN46CE.dll.a
       licenses/OpenSSL-LICENSE.txt licenses/TRN46CE-LICENSE.txt
       licenses/gcc-runtime-libgcc-libstdc++.txt licenses/mingw-w64-runtime-and-winpthreads.txt)
binaries=(TRN46CE.dll TRN46SL.dll trn46ce.exe)
listing=$(cmake -E tar tf "$zip" | grep -v '/$' | sort)
check "the ZIP holds $top/ with exactly the package's files" "$listing" \
    "$(printf "$top/%s\n" "${files[@]}" | sort)"
check "the debug ZIP holds the debug files, in the same folder" \
    "$(cmake -E tar tf "$debug_zip" | grep -v '/$' | sort)" "$(printf "$top/bin/%s.debug\n" "${binaries[@]}" | sort)"

(cd "$work" && cmake -E tar xf "$zip" && cmake -E tar xf "$debug_zip")
dir=$work/$top
for binary in "${binaries[@]}"; do
    echo "size: $binary $(stat -c %s "$dir/bin/$binary") bytes, its debug file $(stat -c %s "$dir/bin/$binary.debug") bytes"
done
# docs/windows.md gives the 32-bit package's sizes ("TRN46CE.dll about
# 190 KB"): each file within a quarter of what it says, or the guide is to be
# mended. The figures are read from the guide, so they stand in one place.
if [[ $top == *-win32 ]]; then
    guide=$(tr '\n' ' ' <"$tests/../docs/windows.md" | tr -s ' ')
    for name in TRN46CE.dll TRN46SL.dll trn46ce.exe; do
        stated=$(grep -o "$name about [0-9.]* [KM]B" <<<"$guide" | head -n 1 | awk '{ print $3, $4 }')
        about=$(awk -v figure="${stated% *}" -v unit="${stated#* }" \
            'BEGIN { if (figure == "") print 0; else printf "%d", figure * (unit == "MB" ? 1000000 : 1000) }')
        size=$(stat -c %s "$dir/bin/$name")
        [ "$about" -gt 0 ] && [ "$size" -ge $((about * 3 / 4)) ] && [ "$size" -le $((about * 5 / 4)) ] &&
            pass "$name is about the size docs/windows.md says (${stated:-nothing})" ||
            fail "$name is $size bytes; docs/windows.md says about ${stated:-nothing}"
    done
fi
for binary in "${binaries[@]}"; do
    file=$dir/bin/$binary
    sections=$("$objdump" -h "$file")
    grep -q "file format $format\$" <<<"$sections" && pass "$binary is $bits-bit" || fail "$binary is not $bits-bit"
    grep -q ' \.debug_' <<<"$sections" && fail "$binary carries debug information" || pass "$binary is stripped"
    # .gnu_debuglink: the debug file's name, padded to 4 bytes, and its CRC-32
    # (the same as in a gzip trailer).
    "$objcopy" --dump-section .gnu_debuglink="$work/link" "$file" "$work/scratch" 2>/dev/null || : >"$work/link"
    debug=$dir/bin/$binary.debug
    if [ "$(tr -d '\0' <"$work/link" | head -c "$((${#binary} + 6))")" = "$binary.debug" ] &&
       cmp -s <(tail -c 4 "$work/link") <(gzip -nc <"$debug" | tail -c 8 | head -c 4); then
        pass "$binary links to $binary.debug with its checksum"
    else
        fail "$binary has no debug link that fits $binary.debug"
    fi
    "$objdump" -h "$debug" | grep -q ' \.debug_info ' && pass "$binary.debug holds the debug information" ||
        fail "$binary.debug holds no debug information"
done

grep -q 'Apache License' "$dir/LICENSE" && grep -q 'Version 2.0, January 2004' "$dir/LICENSE" &&
    cmp -s "$dir/LICENSE" "$dir/licenses/TRN46CE-LICENSE.txt" && pass "LICENSE: Apache License 2.0" || fail "LICENSE"
grep -q "Apache License" "$dir/licenses/OpenSSL-LICENSE.txt" && pass "OpenSSL's licence" || fail "OpenSSL's licence"
grep -q 'winpthreads' "$dir/licenses/mingw-w64-runtime-and-winpthreads.txt" &&
    pass "the MinGW-w64 runtime's and winpthreads' licences" || fail "the MinGW-w64 runtime's licences"
grep -q 'GCC RUNTIME LIBRARY EXCEPTION' "$dir/licenses/gcc-runtime-libgcc-libstdc++.txt" &&
    pass "the GCC Runtime Library Exception" || fail "the GCC Runtime Library Exception"

check "SHA256SUMS lists every other file" "$(sed 's/^[0-9a-f]*  //' "$dir/SHA256SUMS" | sort)" \
    "$(printf '%s\n' "${files[@]}" | grep -vx SHA256SUMS | sort)"
(cd "$dir" && sha256sum --quiet -c SHA256SUMS) && pass "SHA256SUMS holds the right sums" || fail "SHA256SUMS"

grep -q '@[A-Z0-9_]*@' "$dir/README.txt" && fail "README.txt has a value left unfilled" || pass "README.txt filled in"
awk 'length($0) >= 80 { bad = 1 } END { exit bad }' "$dir/README.txt" && pass "README.txt lines under 80" ||
    fail "README.txt has lines of 80 characters or more"
grep -q "^Both DLLs are $bits-bit" "$dir/README.txt" && ! grep -q '^\[x\(86\|64\)\]' "$dir/README.txt" &&
    pass "README.txt is the $bits-bit one" || fail "README.txt is not the $bits-bit one"

check "TRN46CE.def: the names of a $bits-bit build and their ordinals" \
    "$(grep -v '^ *;' "$dir/lib/TRN46CE.def" | sed -n 's/^ *\(QVIKE_[^ ]* @[0-9]*\)$/\1/p')" "$(printf '%s\n' "${exports[@]}")"

for lib in TRN46CE.lib libTRN46CE.dll.a; do
    symbols=$(llvm-nm "$dir/lib/$lib" 2>/dev/null)
    missing=()
    for symbol in "${imports[@]}"; do
        grep -q " $symbol\$" <<<"$symbols" || missing+=("$symbol")
    done
    if [ "${#missing[@]}" -eq 0 ]; then
        pass "$lib defines ${imports[*]}"
    else
        fail "$lib lacks ${missing[*]}"
    fi
done

# The texts are compared with the OpenSSL command line of this machine: the
# runner must run that same version, as it says at run time and as the
# README says.
native=$(openssl version | cut -d' ' -f2)
shown=$(cd "$work" && wine "$dir/bin/trn46ce.exe" --version 2>/dev/null | tr -d '\r' |
        sed -n 's/^OpenSSL \([^ ]*\) in the tool runner TRN46SL.*/\1/p')
check "trn46ce.exe --version: the runner runs OpenSSL $native, the version of the native command line" \
    "$shown" "$native"
tr '\n' ' ' <"$dir/README.txt" | grep -q "OpenSSL $native, built from" &&
    pass "README.txt names OpenSSL $native" || fail "README.txt does not name OpenSSL $native"

echo "the MSVC-style host, against the package:"
MSVC_TARGET=$msvc_target bash "$tests/msvc_host/run-host.sh" "$dir/include" "$dir/lib/TRN46CE.lib" "$dir/bin" "$oracle" "$tests/data" ||
    fail "the MSVC-style host"

[ "$failures" -eq 0 ] && echo "the package holds everything" || { echo "$failures checks failed"; exit 1; }
