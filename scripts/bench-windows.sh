#!/usr/bin/env bash
# Benchmarks the Windows DLLs under Wine (not part of the tests) and prints
# one table from one run: the median time of a call of each conversion in
# the build of an earlier commit (BEFORE, by default the last one before the
# Windows file checks took their present form, with its own libcrypto) and
# in this one, and the same work done by processes of openssl.exe,
# cross-built from this build's OpenSSL source with its assembly: one "x509"
# run for a certificate, the "pkcs12" pair for a bundle; then this build's
# Ex exports against its original ones and a host doing the same work on
# libcrypto (from the same source, linked into the benchmark). Then, from Wine's
# relay trace of one call of each, the calls that TRN46CE.dll and
# TRN46SL.dll make into the system in each build, and whether both builds
# give the same texts. Last the original exports taking turns in one
# folder, and the same with Wine's server and every caller on one
# processor. The first line tells when, on what machine and under what
# load the run started; the last, its end and load.
# Everything runs in a plain environment: variables such as SSL_CERT_FILE
# would have the command line load a trust store on every run.
# Usage: bench-windows.sh [CERT.der BUNDLE.p12 PASSWORD]
#   BEFORE=COMMIT to compare with another commit.
set -euo pipefail
cd "$(dirname "$0")/.."
cert=$(realpath "${1:-tests/data/rsa2048.der}")
bundle=$(realpath "${2:-tests/data/modern.p12}")
password=${3:-Secret-123}
before=${BEFORE:-cefc0da}
started=$EPOCHSECONDS start_load=$(cut -d' ' -f1 /proc/loadavg)
bash scripts/setup-windows.sh
out=$PWD/build/bench-windows
mkdir -p "$out"

# This build: the DLLs as shipped (RelWithDebInfo), and openssl.exe from the
# same source.
TRN46_OPENSSL_APP=yes bash scripts/build-libcrypto-windows.sh x86 "$out/libcrypto-asm"
# The earlier build, from that commit's own tree and scripts, built afresh:
# objects left from another BEFORE would be linked with this one's.
rm -rf "$out/before-src" "$out/build-before"
mkdir -p "$out/before-src"
git archive "$before" | tar -x -C "$out/before-src"
bash "$out/before-src/scripts/build-libcrypto-windows.sh" x86 "$out/before-libcrypto"
for variant in before after; do
    source=$PWD libcrypto=$out/libcrypto-asm
    [ "$variant" = after ] || source=$out/before-src libcrypto=$out/before-libcrypto
    cmake -S "$source" -B "$out/build-$variant" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="$source/cmake/i686-w64-mingw32.cmake" \
        -DTRN46_LIBCRYPTO_DIR="$libcrypto" -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$out/build-$variant" --parallel "$(nproc)" --target TRN46CE TRN46SL >/dev/null
done
i686-w64-mingw32-g++-posix -std=c++17 -O2 -static -Iinclude -I"$out/libcrypto-asm/include" \
    bench/windows/bench_windows.cpp -o "$out/bench_windows.exe" -L"$out/libcrypto-asm/lib" -lcrypto -lws2_32 -lcrypt32
i686-w64-mingw32-g++-posix -std=c++17 -O2 -static -Iinclude bench/windows/one_call.cpp -o "$out/one_call.exe"
i686-w64-mingw32-g++-posix -std=c++17 -O2 -static -Iinclude bench/windows/turns_windows.cpp -o "$out/turns_windows.exe"

export WINEPREFIX=$PWD/build/windows-x86-wine
plain=(env -i "HOME=$HOME" "PATH=/usr/bin:/bin" "WINEPREFIX=$WINEPREFIX" WINEDEBUG=-all)
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "${plain[@]}" WINEARCH=win32 wineboot --init >/dev/null 2>&1
    "${plain[@]}" wineserver -w
fi
# A server already running for the prefix (say, from a test run) is used as it is.
"${plain[@]}" wineserver -p 2>/dev/null || true
trap '"${plain[@]}" wineserver -k || true' EXIT
run=$out/run
rm -rf "$run"
mkdir -p "$run"
win() { "${plain[@]}" winepath -w "$1" 2>/dev/null; }
bench() { (cd "$run" && "${plain[@]}" wine "$out/bench_windows.exe" "$@" "$(win "$cert")" "$(win "$bundle")" "$password"); }
# Rounds of the three, interleaved; each figure is the median of the
# rounds' medians.
rounds=5
results=()
for ((round = 0; round < rounds; ++round)); do
    results+=("before $(bench dll "$(win "$out/build-before/bin")" | tr '\n' ';')")
    results+=("after $(bench dll "$(win "$out/build-after/bin")" | tr '\n' ';')")
    results+=("exe $(bench exe "$(win "$out/libcrypto-asm/bin/openssl.exe")" | tr '\n' ';')")
    results+=("libcrypto $(bench libcrypto - | tr '\n' ';')")
done
value() {  # VARIANT MEASUREMENT
    printf '%s\n' "${results[@]}" | sed -n "s/^$1 //p" | tr ';' '\n' | sed -n "s/^$2 //p" |
        sort -n | sed -n "$((rounds / 2 + 1))p"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1fx", a / b }'; }
ratio2() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }

d_b=$(value before QVIKE_DerToPem) d_a=$(value after QVIKE_DerToPem) d_e=$(value exe "openssl x509")
p_b=$(value before QVIKE_Pkcs12) p_a=$(value after QVIKE_Pkcs12) p_e=$(value exe "openssl pkcs12 pair")
openssl=$(sed -n 's/^openssl_version=//p' "$out/libcrypto-asm/BUILD-INFO")
echo "Run of $(date -u -d "@$started" '+%Y-%m-%d %H:%M') UTC on" \
     "$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), $(nproc --all) cores," \
     "of which this run may use $(nproc); load average $start_load at the start."
echo "Under Wine; median of $rounds interleaved rounds, each the median of 31 calls."
echo "before: $before with its own libcrypto; after: this tree with OpenSSL $openssl;" \
     "openssl.exe: OpenSSL $openssl."
printf '| per call | before µs | after µs | before / after | openssl.exe µs | openssl.exe / after | target |\n'
printf '|---|---:|---:|---:|---:|---:|---:|\n'
printf '| QVIKE_DerToPem, %s (openssl x509) | %s | %s | %s | %s | %s | 40x |\n' \
    "$(basename "$cert")" "$d_b" "$d_a" "$(ratio "$d_b" "$d_a")" "$d_e" "$(ratio "$d_e" "$d_a")"
printf '| QVIKE_Pkcs12, %s (openssl pkcs12, twice) | %s | %s | %s | %s | %s | 12x |\n' \
    "$(basename "$bundle")" "$p_b" "$p_a" "$(ratio "$p_b" "$p_a")" "$p_e" "$(ratio "$p_e" "$p_a")"

# The file-free exports of this build, against its original ones and a host
# on libcrypto doing the same work (4 key derivations for a bundle; the
# original makes 6).
de=$(value after QVIKE_DerToPemEx) pe=$(value after QVIKE_Pkcs12Ex)
dl=$(value libcrypto "libcrypto DerToPem") pl=$(value libcrypto "libcrypto Pkcs12")
echo
printf '| per call, this build | µs | / the original export | / libcrypto host (µs) | targets |\n'
printf '|---|---:|---:|---:|---|\n'
printf '| QVIKE_DerToPemEx | %s | %s | %s (%s) | |\n' "$de" "$(ratio2 "$de" "$d_a")" "$(ratio2 "$de" "$dl")" "$dl"
printf '| QVIKE_Pkcs12Ex | %s | %s | %s (%s) | <= 0.75x the original, <= 1.05x the host |\n' \
    "$pe" "$(ratio2 "$pe" "$p_a")" "$(ratio2 "$pe" "$pl")" "$pl"

# One call of each under the relay trace: every call that one of the two
# DLLs makes into another module, by the return address that the trace
# shows, between the markers that one_call.exe sets.
for variant in before after; do
    mkdir -p "$run/$variant"
    (cd "$run" && "${plain[@]}" WINEDEBUG=+relay,+loaddll wine "$out/one_call.exe" \
        "$(win "$out/build-$variant/bin")" "$(win "$cert")" "$(win "$bundle")" "$password" \
        "$(win "$run/$variant")" 2>"$run/$variant/relay.log")
    ranges=
    for dll in TRN46CE TRN46SL; do
        base=$(grep -o "\\\\$dll.dll\" at [0-9A-F]*" "$run/$variant/relay.log" | tail -n 1 | sed 's/.* at //')
        size=$(i686-w64-mingw32-objdump -p "$out/build-$variant/bin/$dll.dll" | awk '/SizeOfImage/ { print $2 }')
        ranges+="$base:$(printf '%X' $((0x$base + 0x$size))) "
    done
    awk -v ranges="$ranges" -f bench/windows/count-calls.awk "$run/$variant/relay.log" >"$run/$variant/calls"
    rm -f "$run/$variant/relay.log"
done
echo
echo "Calls into the system of one call (Wine relay trace), before -> after:"
echo "| call | function | before | after |"
echo "|---|---|---:|---:|"
join -a 1 -a 2 -e 0 -o 0,1.2,2.2 <(sort "$run/before/calls") <(sort "$run/after/calls") |
    awk '{ split($1, k, "/"); printf "| %s | %s | %s | %s |\n", k[1], k[2], $2, $3 }' | sort -t'|' -k2,2 -k3,3

# Both builds' texts: the same bytes, but for the key of the full text,
# which is encrypted under a fresh salt and IV each time.
key() { sed '/-----BEGIN ENCRYPTED PRIVATE KEY-----/,/-----END ENCRYPTED PRIVATE KEY-----/d' "$1"; }
same=yes
cmp -s "$run/before/der.pem" "$run/after/der.pem" || same=no
cmp -s "$run/before/certs.pem" "$run/after/certs.pem" || same=no
cmp -s <(key "$run/before/full.pem") <(key "$run/after/full.pem") || same=no
grep -q 'BEGIN ENCRYPTED PRIVATE KEY' "$run/after/full.pem" || same=no
echo
echo "Texts of both builds the same (the encrypted key aside): $same"

# Step "turns": this build's original exports taking turns in one folder (an
# empty one of their own): calls/s of 1, 2 and 8 processes and of 2 and 8
# threads, each against one process, and how fair the turns were; one table
# of its own. TURNS_SECONDS (default 2) at each point.
mkdir -p "$run/turns"
echo
echo "Turns of the original exports in one folder under Wine, ${TURNS_SECONDS:-2} s at each point:"
(cd "$run/turns" && "${plain[@]}" wine "$out/turns_windows.exe" "$(win "$out/build-after/bin")" "$(win "$cert")" \
    "$(win "$bundle")" "$password" "${TURNS_SECONDS:-2}")

# The same with Wine's server and every caller on one processor (the first
# this script may use), the server started afresh there: a call is a chain
# of requests to the server, and where the two run on different processors
# each request waits for the other side to be woken on its own.
cpu=$(taskset -cp $$ | sed 's/.*: //; s/[-,].*//')
arguments=("$(win "$out/build-after/bin")" "$(win "$cert")" "$(win "$bundle")" "$password" "${TURNS_SECONDS:-2}")
"${plain[@]}" wineserver -k 2>/dev/null || true
"${plain[@]}" wineserver -w 2>/dev/null || true
mkdir -p "$run/turns-one-processor"
echo
echo "The same on one processor (number $cpu), Wine's server with them:"
(cd "$run/turns-one-processor" && taskset -c "$cpu" "${plain[@]}" wine "$out/turns_windows.exe" "${arguments[@]}")
echo
echo "Run ended $(date -u '+%H:%M') UTC; load average $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min)."
