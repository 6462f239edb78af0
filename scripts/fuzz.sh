#!/usr/bin/env bash
# Runs every fuzz target (or the ones named after SECONDS) for SECONDS each,
# one after the other, under AddressSanitizer and UndefinedBehaviorSanitizer,
# against the instrumented libcrypto of scripts/build-libcrypto-linux.sh fuzz, from
# the seed corpus in build/fuzz-corpus, and prints a table: the inputs each
# ran, the edges its coverage counters saw (libFuzzer's cov:, the project's
# code and libcrypto's) and the inputs its corpus kept. An input that breaks
# a target is kept in build/fuzz-artifacts, and the command then fails.
#   bash scripts/fuzz.sh 600                 ten minutes each
#   bash scripts/fuzz.sh 60 pkcs12 runner
# FUZZ_WORKERS=N runs N processes on each target (libFuzzer's -fork=N).
# FUZZ_CORPUS=DIR takes the corpus from DIR (made from the seeds if absent).
# FUZZ_LIBCRYPTO=system builds the targets against the system's libcrypto
# instead (build/fuzz-system), whose branches they do not see: the
# comparison of scripts/fuzz-coverage.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(der_to_pem pkcs12 der_to_pem_ex pkcs12_ex runner classify certificate_fast_path)
workers=${FUZZ_WORKERS:-1}

bash scripts/setup.sh
case ${FUZZ_LIBCRYPTO:-instrumented} in
    instrumented)
        bash scripts/build-libcrypto-linux.sh fuzz
        build=$PWD/build/fuzz
        cmake --preset fuzz >/dev/null ;;
    system)
        build=$PWD/build/fuzz-system
        cmake --preset fuzz -B "$build" -DOPENSSL_ROOT_DIR= >/dev/null ;;
    *) echo "fuzz: FUZZ_LIBCRYPTO is instrumented or system" >&2; exit 2 ;;
esac
cmake --build "$build" --parallel "$(nproc)" >/dev/null
# Absolute paths (the build's too, which -fork runs again): each target
# works in a private directory of its own.
corpus=$(realpath -m "${FUZZ_CORPUS:-build/fuzz-corpus}")
artifacts=$PWD/build/fuzz-artifacts
bash fuzz/make-corpus.sh "$corpus" "$build/bin/pkcs12_seeds"
mkdir -p "$artifacts"
parallel=()
[ "$workers" -le 1 ] || parallel=(-fork="$workers")

table="| target | libcrypto | seconds | workers | inputs | edges (cov) | corpus |
|---|---|---:|---:|---:|---:|---:|"
failed=0
for target in "${targets[@]}"; do
    log=$artifacts/$target.log
    if "$build/bin/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 "${parallel[@]}" \
        -artifact_prefix="$artifacts/$target-" "$corpus/$target" >"$log" 2>&1; then
        # The last status line: "#INPUTS ... cov: EDGES ft: N corp: KEPT[/SIZE] ...".
        read -r runs edges kept < <(sed -n 's|^#\([0-9]*\).* cov: \([0-9]*\) .* corp: \([0-9]*\).*|\1 \2 \3|p' "$log" | tail -n 1)
        echo "fuzz $target: ${seconds} s, $runs inputs, no failure"
        table+=$'\n'"| $target | ${FUZZ_LIBCRYPTO:-instrumented} | $seconds | $workers | $runs | $edges | $kept |"
    else
        echo "fuzz $target: FAILED, see $log"
        grep -E 'ERROR|broken|SUMMARY|Test unit written' "$log" | head -n 5
        failed=1
    fi
done
echo "$table"
exit "$failed"
