#!/usr/bin/env bash
# Checks the Windows package as a host developer gets it:
# - the ZIP holds one folder, named as the ZIP, with exactly the files a host
#   needs, and no other;
# - the DLLs and the program are 32-bit, carry no debug information, and
#   link to their debug files, which the debug ZIP holds (same name, same
#   checksum);
# - the licences are there, SHA256SUMS lists every file with its right sum,
#   the README has every value filled in and no line of 80 characters or more;
# - both import libraries import the stdcall names under their plain names,
#   and a host built with clang in MSVC mode and linked by lld-link against
#   TRN46CE.lib alone runs under Wine with the packaged DLLs.
# Usage: check-windows-package.sh ZIP DEBUG_ZIP ORACLE_DIR
set -euo pipefail
zip=$(realpath "$1") debug_zip=$(realpath "$2") oracle=$(realpath "$3")
tests=$(cd "$(dirname "$0")" && pwd)
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
objcopy=${OBJCOPY:-i686-w64-mingw32-objcopy}
top=$(basename "$zip" .zip)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
pass() { echo "ok: $1"; }
fail() { echo "FAILED: $1"; failures=$((failures + 1)); }
check() { if [ "$2" = "$3" ]; then pass "$1"; else fail "$1"; diff <(echo "$3") <(echo "$2") | sed 's/^/  /'; fi; }

files=(LICENSE README.txt SHA256SUMS bin/TRN46CE.dll bin/TRN46SL.dll bin/trn46ce.exe
       bindings/dotnet/Example.cs bindings/dotnet/Trn46ce.cs include/trn46ce.h include/trn46ce_version.h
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
    file=$dir/bin/$binary
    sections=$("$objdump" -h "$file")
    grep -q 'file format pei-i386' <<<"$sections" && pass "$binary is 32-bit" || fail "$binary is not 32-bit"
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

for lib in TRN46CE.lib libTRN46CE.dll.a; do
    symbols=$(llvm-nm "$dir/lib/$lib" 2>/dev/null)
    if grep -q ' __imp__QVIKE_DerToPem@16$' <<<"$symbols" && grep -q ' __imp__QVIKE_Pkcs12@32$' <<<"$symbols"; then
        pass "$lib defines both stdcall imports"
    else
        fail "$lib lacks the stdcall imports"
    fi
done

echo "the MSVC-style host, against the package:"
bash "$tests/msvc_host/run-host.sh" "$dir/include" "$dir/lib/TRN46CE.lib" "$dir/bin" "$oracle" "$tests/data" ||
    fail "the MSVC-style host"

[ "$failures" -eq 0 ] && echo "the package holds everything" || { echo "$failures checks failed"; exit 1; }
