#!/usr/bin/env bash
# Benchmarks the Windows DLLs under Wine (not part of the tests) and prints
# one table from one run: the median time of a call of each conversion with
# libcrypto built as C code only (no-asm) and with its x86 assembly (as
# shipped), and the same work done by processes of openssl.exe, cross-built
# from the same OpenSSL source with its assembly: one "x509" run for a
# certificate, the "pkcs12" pair for a bundle.
# Everything runs in a plain environment: variables such as SSL_CERT_FILE
# would have the command line load a trust store on every run.
# Usage: bench-windows.sh [CERT.der BUNDLE.p12 PASSWORD]
set -euo pipefail
cd "$(dirname "$0")/.."
cert=$(realpath "${1:-tests/data/rsa2048.der}")
bundle=$(realpath "${2:-tests/data/modern.p12}")
password=${3:-Secret-123}
bash scripts/setup-windows.sh
out=$PWD/build/bench-windows
TRN46_LIBCRYPTO_ASM=no bash scripts/build-libcrypto-windows.sh x86 "$out/libcrypto-c"
TRN46_OPENSSL_APP=yes bash scripts/build-libcrypto-windows.sh x86 "$out/libcrypto-asm"

# The DLLs as shipped (RelWithDebInfo), once with each libcrypto.
for variant in c asm; do
    cmake -S . -B "$out/build-$variant" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/i686-w64-mingw32.cmake" \
        -DTRN46_LIBCRYPTO_DIR="$out/libcrypto-$variant" -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$out/build-$variant" --parallel "$(nproc)" --target TRN46CE TRN46SL >/dev/null
done
i686-w64-mingw32-g++-posix -std=c++17 -O2 -static -Iinclude bench/windows/bench_windows.cpp \
    -o "$out/bench_windows.exe"

export WINEPREFIX=$PWD/build/windows-x86-wine
plain=(env -i "HOME=$HOME" "PATH=/usr/bin:/bin" "WINEPREFIX=$WINEPREFIX" WINEDEBUG=-all)
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "${plain[@]}" wineboot --init >/dev/null 2>&1
    "${plain[@]}" wineserver -w
fi
"${plain[@]}" wineserver -p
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
    results+=("c $(bench dll "$(win "$out/build-c/bin")" | tr '\n' ';')")
    results+=("asm $(bench dll "$(win "$out/build-asm/bin")" | tr '\n' ';')")
    results+=("exe $(bench exe "$(win "$out/libcrypto-asm/bin/openssl.exe")" | tr '\n' ';')")
done
value() {  # VARIANT MEASUREMENT
    printf '%s\n' "${results[@]}" | sed -n "s/^$1 //p" | tr ';' '\n' | sed -n "s/^$2 //p" |
        sort -n | sed -n "$((rounds / 2 + 1))p"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }

d_c=$(value c QVIKE_DerToPem) d_a=$(value asm QVIKE_DerToPem) d_e=$(value exe "openssl x509")
p_c=$(value c QVIKE_Pkcs12) p_a=$(value asm QVIKE_Pkcs12) p_e=$(value exe "openssl pkcs12 pair")
echo "Under Wine; median of $rounds interleaved rounds, each the median of 31 calls."
printf '| per call | C build (no-asm) µs | assembly build µs | C / assembly | openssl.exe µs | openssl.exe / assembly |\n'
printf '|---|---:|---:|---:|---:|---:|\n'
printf '| QVIKE_DerToPem, %s (openssl x509) | %s | %s | %s | %s | %s |\n' \
    "$(basename "$cert")" "$d_c" "$d_a" "$(ratio "$d_c" "$d_a")" "$d_e" "$(ratio "$d_e" "$d_a")"
printf '| QVIKE_Pkcs12, %s (openssl pkcs12, twice) | %s | %s | %s | %s | %s |\n' \
    "$(basename "$bundle")" "$p_c" "$p_a" "$(ratio "$p_c" "$p_a")" "$p_e" "$(ratio "$p_e" "$p_a")"
