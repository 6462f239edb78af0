#!/usr/bin/env bash
# What the instrumented libcrypto gives the fuzz targets: each target named
# (by default the differential target of the certificate fast path, and the
# Ex exports' targets) runs for SECONDS with WORKERS processes twice, from
# the same seeds, once built against the system's libcrypto and once against
# the instrumented one (scripts/fuzz.sh does each run). Then both corpora
# are replayed on the instrumented build, so that their edges are counted
# the same way: the project's code and libcrypto's.
#   bash scripts/fuzz-coverage.sh 300 4
#   bash scripts/fuzz-coverage.sh 60 2 pkcs12_ex
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
workers=${2:-4}
shift 2 || shift $#
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(certificate_fast_path der_to_pem_ex pkcs12_ex)
out=$PWD/build/fuzz-coverage
rm -rf "$out"
mkdir -p "$out"

runs=""
for libcrypto in system instrumented; do
    FUZZ_LIBCRYPTO=$libcrypto FUZZ_WORKERS=$workers FUZZ_CORPUS=$out/$libcrypto \
        bash scripts/fuzz.sh "$seconds" "${targets[@]}" | tee "$out/$libcrypto.log"
    runs+=$(grep '^| [a-z]' "$out/$libcrypto.log" | grep -v '^| target')$'\n'
done

echo
echo "Fuzzing $seconds s with $workers workers from the same seeds, $(date -u '+%Y-%m-%d %H:%M UTC')," \
     "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end:"
echo "| target | built against | inputs run | corpus kept | edges its build saw | edges of the instrumented build the corpus reaches |"
echo "|---|---|---:|---:|---:|---:|"
while IFS='|' read -r _ target libcrypto _ _ inputs edges kept _; do
    target=${target// /} libcrypto=${libcrypto// /} inputs=${inputs// /} edges=${edges// /} kept=${kept// /}
    [ -n "$target" ] || continue
    replay=$(build/fuzz/bin/fuzz_"$target" -runs=0 "$out/$libcrypto/$target" 2>&1 |
             sed -n 's|.*INITED cov: \([0-9]*\) .*|\1|p' | tail -n 1)
    echo "| $target | $libcrypto libcrypto | $inputs | $kept | $edges | $replay |"
done <<<"$runs"
