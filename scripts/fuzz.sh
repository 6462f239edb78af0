#!/usr/bin/env bash
# Runs every fuzz target (or the ones named after SECONDS) for SECONDS each,
# one after the other, under AddressSanitizer and UndefinedBehaviorSanitizer,
# from the seed corpus in build/fuzz-corpus, and prints how many inputs each
# ran. An input that breaks a target is kept in build/fuzz-artifacts, and the
# command then fails.
#   bash scripts/fuzz.sh 600                 ten minutes each
#   bash scripts/fuzz.sh 60 pkcs12 runner
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(der_to_pem pkcs12 der_to_pem_ex pkcs12_ex runner classify certificate_fast_path)

bash scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --parallel "$(nproc)" >/dev/null
# Absolute paths: each target works in a private directory of its own.
corpus=$PWD/build/fuzz-corpus
artifacts=$PWD/build/fuzz-artifacts
bash fuzz/make-corpus.sh "$corpus" build/fuzz/bin/pkcs12_seeds
mkdir -p "$artifacts"

failed=0
for target in "${targets[@]}"; do
    log=$artifacts/$target.log
    if build/fuzz/bin/fuzz_"$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$artifacts/$target-" "$corpus/$target" >"$log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        echo "fuzz $target: ${seconds} s, $runs inputs, no failure"
    else
        echo "fuzz $target: FAILED, see $log"
        grep -E 'ERROR|broken|SUMMARY|Test unit written' "$log" | head -n 5
        failed=1
    fi
done
exit "$failed"
