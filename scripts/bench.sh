#!/usr/bin/env bash
# Builds the benchmarks in release mode, runs them, prints each of their
# tables and writes them into docs/performance.md.
#
# Steps (BENCH_STEPS, default all of them, in this order):
#   single   one call at a time: the original exports with the real runner,
#            the Ex exports, a host doing the same work on libcrypto, Python
#            cryptography called from the same Python process as the Ex
#            exports, the OpenSSL command line doing the same conversions,
#            and the library's own cost against the stdio floor; medians of
#            REPETITIONS (default 9) runs, the runs of all benchmarks
#            interleaved in random order, so that a slow stretch of a shared
#            machine does not fall on one benchmark alone. The benchmarks of
#            a PKCS#12 bundle count its key derivations.
#   scaling  the throughput of the Ex exports and of a libcrypto host on 1,
#            2, 4, 8 and all cores (up to 15) threads, and of Python
#            cryptography in as many processes; SCALING_SECONDS (default 2)
#            at each point.
#   two-cores the same with the process held to cores 0 and 1 (taskset), as
#            on a small machine.
#   allocations  the allocations of one call of each Ex export.
#   pem-text the runner's base64 against libcrypto's EVP_EncodeBlock.
#   turns    the original exports taking turns in one folder: calls/s of 1,
#            2 and 8 processes and of 2 and 8 threads, each against one
#            process, how fair the turns were, and the handoff of the lock
#            between processes; TURNS_SECONDS (default 2) at each point.
#
# Tables: each step measures, then calls `table NAME LINE COMMAND...` for
# each table it shows. COMMAND prints one Markdown table (bench/report.py
# computes every ratio from the results); LINE, from `measured`, says when
# the measurement ran, on what machine (CPU model, cores) and under what
# load. The table is printed and kept as NAME.md; at the end
# bench/fill_docs.py puts each one between <!-- bench:NAME --> and
# <!-- /bench:NAME --> in docs/performance.md (BENCH_DOCS=no leaves the doc
# alone; the tables stay in build/bench-tables). A block whose step did not
# run keeps its last table; a table with no block fails the run.
# To add a benchmark: write a function step_NAME (a dash in NAME is an
# underscore there) that runs it and calls `table` for each of its tables,
# add NAME to all_steps below, and put the markers of its tables where
# docs/performance.md shows them. COMMAND may be the benchmark program
# itself, printing its table, or bench/report.py with a function of its
# own in TABLES. For example:
#   step_ex_scaling() {
#       local start=$EPOCHSECONDS start_load
#       start_load=$(load)
#       build/bench/bin/some_bench >"$results/some.json"
#       table ex-scaling "$(measured "$start" "$start_load" "what ran, how long")" \
#           python3 bench/report.py ex-scaling "$results/some.json"
#   }
# Figures in the doc's prose outside the blocks are refused by
# tests/check-performance-doc.py (ctest performance_doc_figures).
set -euo pipefail
cd "$(dirname "$0")/.."
all_steps="single scaling two-cores allocations pem-text turns"
bash scripts/setup.sh
cmake --preset bench >/dev/null
cmake --build --preset bench --parallel "$(nproc)" >/dev/null
bash bench/make-bench-data.sh "$PWD/build/bench-data"
build/bench/bin/scrypt_bundles "$PWD/build/bench-data"

# A fresh working directory on the project's own disk.
work=$(mktemp -d "$PWD/build/bench-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TRN46_BENCH_DATA=$PWD/build/bench-data
# The tables, and the results they are made from (bench/report.py makes a
# table again from them).
tables=$PWD/build/bench-tables
results=$PWD/build/bench-results
rm -rf "$tables" "$results"
mkdir -p "$tables" "$results"
repetitions=${REPETITIONS:-9}
scaling_seconds=${SCALING_SECONDS:-2}
machine="$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), $(nproc) cores, $(uname -m),
$(df -T "$work" | awk 'NR == 2 { print $2 }') file system"

load() { cut -d' ' -f1 /proc/loadavg; }
# measured START_TIME START_LOAD WHAT: the line above a table.
measured() {
    echo "_Run of $(date -u -d "@$1" '+%Y-%m-%d %H:%M') to $(date -u '+%H:%M UTC') ($3) on ${machine//$'\n'/ };" \
         "load average $2 at the start, $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) at the end._"
}
# table NAME LINE COMMAND...
table() {
    local name=$1 line=$2
    shift 2
    { echo "$line"; echo; "$@"; } >"$tables/$name.md"
    echo
    echo "$name:"
    cat "$tables/$name.md"
}

step_single() {
    local start=$EPOCHSECONDS start_load
    start_load=$(load)
    local options=(--benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true
                   --benchmark_min_time=0.2 --benchmark_report_aggregates_only=true
                   --benchmark_format=console --benchmark_out_format=json)
    (cd "$work" && "$OLDPWD/build/bench/bin/real_bench" "${options[@]}" --benchmark_out="$results/real.json" >/dev/null)
    (cd "$work" && "$OLDPWD/build/bench/bin/own_cost_bench" "${options[@]}" --benchmark_out="$results/own.json" >/dev/null)
    # The Ex exports and Python cryptography, from one Python process
    # (Debian's python3 and its cryptography package).
    /usr/bin/python3 bench/python_bench.py build/bench/bin/libTRN46CE.so.1 "$TRN46_BENCH_DATA" "$results/python.json" \
        "$repetitions"
    local line
    line=$(measured "$start" "$start_load" "medians of $repetitions interleaved repetitions")
    for name in original-exports ex-der-to-pem ex-pkcs12 scrypt size; do
        table "$name" "$line" python3 bench/report.py "$name" "$results/real.json" "$results/own.json" "$results/python.json"
    done
}

step_scaling() {
    local start=$EPOCHSECONDS start_load
    start_load=$(load)
    build/bench/bin/scaling_bench "$scaling_seconds" >"$results/scaling.json"
    /usr/bin/python3 bench/python_scaling.py "$TRN46_BENCH_DATA" "$scaling_seconds" >"$results/python-scaling.json"
    table scaling "$(measured "$start" "$start_load" "threads of one process and processes, $scaling_seconds s a point")" \
        python3 bench/report.py scaling "$results/scaling.json" "$results/python-scaling.json"
}

step_two_cores() {
    local start=$EPOCHSECONDS start_load
    start_load=$(load)
    taskset -c 0,1 build/bench/bin/scaling_bench "$scaling_seconds" >"$results/two-cores.json"
    taskset -c 0,1 /usr/bin/python3 bench/python_scaling.py "$TRN46_BENCH_DATA" "$scaling_seconds" \
        >"$results/python-two-cores.json"
    table ex-two-cores "$(measured "$start" "$start_load" "cores 0 and 1 alone, $scaling_seconds s a point")" \
        python3 bench/report.py scaling "$results/two-cores.json" "$results/python-two-cores.json"
}

# preformatted COMMAND...: what COMMAND prints, as it stands, in a block.
preformatted() {
    echo '```'
    "$@"
    echo '```'
}

step_allocations() {
    local start=$EPOCHSECONDS start_load
    start_load=$(load)
    build/bench/bin/allocation_bench >"$results/allocations.txt"
    table ex-allocations "$(measured "$start" "$start_load" "one call of each, counted")" \
        preformatted cat "$results/allocations.txt"
}

step_pem_text() {
    local start=$EPOCHSECONDS start_load
    start_load=$(load)
    build/bench/bin/pem_text_bench --benchmark_min_time=0.2 --benchmark_repetitions="$repetitions" \
        --benchmark_report_aggregates_only=true 2>/dev/null | grep -E '^(Benchmark|-|PemText.*_median)' \
        >"$results/pem-text.txt"
    table pem-text "$(measured "$start" "$start_load" "medians of $repetitions repetitions; the argument: bytes of input")" \
        preformatted cat "$results/pem-text.txt"
}

step_turns() {
    local start=$EPOCHSECONDS start_load
    start_load=$(load)
    mkdir "$work/turns"
    (cd "$work/turns" && "$OLDPWD/build/bench/bin/turns_bench" "${TURNS_SECONDS:-2}") >"$results/turns.md"
    table original-contention "$(measured "$start" "$start_load" "callers in one folder")" cat "$results/turns.md"
}

for step in ${BENCH_STEPS:-$all_steps}; do
    "step_${step//-/_}"
done
if [ "${BENCH_DOCS:-yes}" = yes ]; then
    python3 bench/fill_docs.py docs/performance.md "$tables"
    echo
    echo "bench: the tables are in docs/performance.md"
fi
