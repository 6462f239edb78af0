#!/usr/bin/env python3
"""Prints one table from the JSON results of the benchmark programs: the
median of each benchmark and the ratios that matter, side by side."""
import json
import sys


def medians(paths):
    found = {}
    for path in paths:
        with open(path) as results:
            for run in json.load(results)["benchmarks"]:
                if run.get("aggregate_name") == "median":
                    found[run["run_name"]] = run["real_time"] / 1e3  # ns -> µs
    return found


def main(paths):
    t = medians(paths)
    rows = []

    def row(name, note=""):
        rows.append((name, f"{t[name]:,.1f}", note))

    def faster(ours, theirs, target):
        return f"{t[theirs] / t[ours]:.0f}x faster than {theirs.split('/')[1]} (target {target})"

    row("DerToPem/real/1k", faster("DerToPem/real/1k", "DerToPem/openssl-cli/1k", ">= 100x"))
    row("DerToPem/openssl-cli/1k")
    row("DerToPem/real/8k", faster("DerToPem/real/8k", "DerToPem/openssl-cli/8k", ">= 100x"))
    row("DerToPem/openssl-cli/8k")
    row("Pkcs12/real/modern-1", f"{t['Pkcs12/openssl-cli/modern-1'] / t['Pkcs12/real/modern-1']:.1f}x faster "
        "than two openssl-cli runs (target >= 4x)")
    row("Pkcs12/openssl-cli/modern-1", "two processes, as the library's two runs")
    row("Pkcs12/real/modern-nopass")
    row("Pkcs12/real/legacy")
    for kind in ("DerToPem", "Pkcs12"):
        library, floor = f"{kind}/own-cost/library", f"{kind}/own-cost/stdio-floor"
        row(library, f"{t[library] / t[floor]:.2f}x the stdio floor (target <= 1.2x)")
        row(floor)
    lock, call = "DerToPem/own-cost/call-lock", "DerToPem/own-cost/library"
    row(lock, f"{100 * t[lock] / (t[call] - t[lock]):.1f}% of the same call without it (target <= 5%)")
    for size in ("1k", "2k", "4k", "6k", "8k"):
        name = f"DerToPem/real/{size}"
        row(name, f"{t[name] / t['DerToPem/real/1k']:.2f}x the 1 KB certificate")
    for count in range(1, 6):
        name = f"Pkcs12/real/modern-{count}"
        row(name, f"{t[name] / t['Pkcs12/real/modern-1']:.2f}x one certificate")

    width = max(len(name) for name, _, _ in rows)
    print(f"| {'benchmark':<{width}} | median µs | compared |")
    print(f"|{'-' * (width + 2)}|----------:|----------|")
    for name, value, note in rows:
        print(f"| {name:<{width}} | {value:>9} | {note} |")


if __name__ == "__main__":
    main(sys.argv[1:])
