#!/usr/bin/env bash
# Builds the benchmarks in release mode and prints one table of medians and
# ratios: the library with the real runner (the original exports and the Ex
# ones), a host doing the same work on libcrypto, Python cryptography called
# from the same Python process as the Ex exports, the OpenSSL command line
# doing the same conversions, and the library's own cost against the stdio
# floor. The benchmarks of a PKCS#12 bundle count its key derivations. Then
# the throughput of the Ex exports on more and more threads.
# REPETITIONS (default 9) sets how many runs each median is taken from; the
# runs of all benchmarks are interleaved in random order, so that a slow
# stretch of a shared machine does not fall on one benchmark alone.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset bench >/dev/null
cmake --build --preset bench --parallel "$(nproc)" >/dev/null
bash bench/make-bench-data.sh "$PWD/build/bench-data"
build/bench/bin/scrypt_bundles "$PWD/build/bench-data"

# A fresh working directory on the project's own disk.
work=$(mktemp -d "$PWD/build/bench-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TRN46_BENCH_DATA=$PWD/build/bench-data
options=(--benchmark_repetitions="${REPETITIONS:-9}" --benchmark_enable_random_interleaving=true
         --benchmark_min_time=0.2 --benchmark_report_aggregates_only=true
         --benchmark_format=console --benchmark_out_format=json)
(cd "$work" && "$OLDPWD/build/bench/bin/real_bench" "${options[@]}" --benchmark_out=real.json >/dev/null)
(cd "$work" && "$OLDPWD/build/bench/bin/own_cost_bench" "${options[@]}" --benchmark_out=own.json >/dev/null)
# The Ex exports and Python cryptography, from one Python process (Debian's
# python3 and its cryptography package).
/usr/bin/python3 bench/python_bench.py build/bench/bin/libTRN46CE.so.1 "$TRN46_BENCH_DATA" "$work/python.json" \
    "${REPETITIONS:-9}"
# Throughput on 1, 2, 4, 8 and all cores (up to 15): threads calling the Ex
# exports and a host on libcrypto, and Python cryptography in as many
# processes; SCALING_SECONDS (default 2) at each point.
build/bench/bin/scaling_bench "${SCALING_SECONDS:-2}" > "$work/scaling.json"
/usr/bin/python3 bench/python_scaling.py "$TRN46_BENCH_DATA" "${SCALING_SECONDS:-2}" > "$work/python-scaling.json"

# --- Step "two cores": the same throughput with this process and its
# threads held to cores 0 and 1 (taskset), as on a small machine; Python
# cryptography's processes likewise.
taskset -c 0,1 build/bench/bin/scaling_bench "${SCALING_SECONDS:-2}" > "$work/two-cores.json"
taskset -c 0,1 /usr/bin/python3 bench/python_scaling.py "$TRN46_BENCH_DATA" "${SCALING_SECONDS:-2}" \
    > "$work/python-two-cores.json"

# --- Step "allocations": the allocations of one call of each Ex export.
build/bench/bin/allocation_bench > "$work/allocations.txt"

# --- Step "PEM text": the runner's base64 against EVP_EncodeBlock.
build/bench/bin/pem_text_bench --benchmark_min_time=0.2 --benchmark_repetitions="${REPETITIONS:-9}" \
    --benchmark_report_aggregates_only=true 2>/dev/null | grep -E '^(Benchmark|-|PemText.*_median)' \
    > "$work/pem-text.txt"

echo "$(nproc) cores, $(uname -m), $(df -T "$work" | awk 'NR == 2 { print $2 }') file system," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg)"
python3 bench/report.py "$work/real.json" "$work/own.json" "$work/python.json" \
    --scaling "$work/scaling.json" "$work/python-scaling.json"

# Step "turns": the original exports taking turns in one folder (an empty one
# of their own): calls/s of 1, 2 and 8 processes and of 2 and 8 threads, each
# against one process, how fair the turns were, and the handoff of the lock
# between processes. One table of its own; TURNS_SECONDS (default 2) at each
# point.
mkdir "$work/turns"
(cd "$work/turns" && "$OLDPWD/build/bench/bin/turns_bench" "${TURNS_SECONDS:-2}")
echo
echo "On cores 0 and 1 alone (taskset -c 0,1):"
python3 -c 'import sys; sys.path.insert(0, "bench"); import report; report.scaling(sys.argv[1:])' \
    "$work/two-cores.json" "$work/python-two-cores.json"
echo
echo "Allocations per call (every malloc of the process, counted on its way to glibc):"
cat "$work/allocations.txt"
echo
echo "The runner's PEM text against EVP_EncodeBlock, medians (argument: bytes of input):"
cat "$work/pem-text.txt"
