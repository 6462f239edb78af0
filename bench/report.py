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
                    if "derivations_per_call" in run:
                        derivation_counts[run["run_name"]] = run["derivations_per_call"]
    return found


# The key derivations of one call of each benchmark that counts them.
derivation_counts = {}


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
    # The file-free exports, against the original ones and against what a
    # host would otherwise call (libcrypto itself, Python cryptography).
    def ratio(ours, theirs, target):
        return f"{t[ours] / t[theirs]:.2f}x {theirs} (target {target})"

    def derivations(name):
        return f"{derivation_counts[name]:.0f} derivations a call" if name in derivation_counts else ""

    row("DerToPem/ex/1k", ratio("DerToPem/ex/1k", "DerToPem/real/1k", "faster"))
    row("DerToPem/libcrypto-host/1k", "libcrypto called as the runner calls it")
    row("DerToPem/python-ex/1k", ratio("DerToPem/python-ex/1k", "DerToPem/python-cryptography/1k", "<= 1.00x"))
    row("DerToPem/python-cryptography/1k", "load_der_x509_certificate + public_bytes(PEM), same process")
    row("Pkcs12/ex/modern-1", ratio("Pkcs12/ex/modern-1", "Pkcs12/real/modern-1", "<= 0.75x") + "; "
        + ratio("Pkcs12/ex/modern-1", "Pkcs12/libcrypto-host/modern-1", "<= 1.05x") + "; "
        + derivations("Pkcs12/ex/modern-1"))
    row("Pkcs12/ex/modern-1-certificates", derivations("Pkcs12/ex/modern-1-certificates"))
    row("Pkcs12/libcrypto-host/modern-1", "PKCS12_parse + PKCS#8 PEM write; "
        + derivations("Pkcs12/libcrypto-host/modern-1"))
    row("Pkcs12/real/modern-1", derivations("Pkcs12/real/modern-1"))
    # DER to PEM in memory by size: from C, from Python through ctypes and
    # through the binding, against Python cryptography in the same process.
    for size in ("0.5k", "1k", "8k", "64k"):
        theirs = f"DerToPem/python-cryptography/{size}"
        row(f"DerToPem/ex/{size}", ratio(f"DerToPem/ex/{size}", theirs, "<= 1.00x") + "; "
            + ratio(f"DerToPem/ex/{size}", f"DerToPem/libcrypto-host/{size}", "faster"))
        row(f"DerToPem/libcrypto-host/{size}", "d2i_X509 + PEM_write_bio_X509, keys undecoded")
        row(f"DerToPem/python-ex/{size}", ratio(f"DerToPem/python-ex/{size}", theirs, "<= 1.00x"))
        row(f"DerToPem/python-binding/{size}", ratio(f"DerToPem/python-binding/{size}", f"DerToPem/ex/{size}",
                                                     "<= 1.2x"))
        row(theirs)
    # scrypt against PBKDF2 (modern-1).
    for bundle in ("scrypt", "scrypt-cap", "scrypt-mac"):
        name = f"Pkcs12/ex/{bundle}"
        row(name, ratio(name, "Pkcs12/ex/modern-1", "bounded") + "; " + derivations(name))
    row("Pkcs12/real/scrypt", ratio("Pkcs12/real/scrypt", "Pkcs12/real/modern-1", "bounded"))
    row("Pkcs12/python-ex/modern-1", ratio("Pkcs12/python-ex/modern-1", "Pkcs12/python-cryptography/modern-1",
                                            "faster"))
    row("Pkcs12/python-cryptography/modern-1", "load_key_and_certificates + serialisation, same process")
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


def scaling(paths):
    """One table of throughput by thread (or process) count: calls a second
    and the ratio to one thread's, against the 0.75 x threads target."""
    results = []
    for path in paths:
        with open(path) as found:
            results += json.load(found)["results"]
    counts = sorted({r["threads"] for r in results})
    names = list(dict.fromkeys(r["name"] for r in results))
    print()
    print("| throughput, calls/s (x one thread's) | " + " | ".join(f"{n}" for n in counts) + " |")
    print("|---|" + "---:|" * len(counts))
    for name in names:
        cells = {r["threads"]: r for r in results if r["name"] == name}
        print(f"| {name} | " + " | ".join(
            f"{cells[n]['calls_per_second']:,.0f} ({cells[n]['scaling']:.1f}x)" if n in cells else ""
            for n in counts) + " |")
    print(f"target: at least 0.75 x the threads, {0.75 * counts[-1]:.2f}x at {counts[-1]}")


if __name__ == "__main__":
    arguments = sys.argv[1:]
    at = arguments.index("--scaling") if "--scaling" in arguments else len(arguments)
    main(arguments[:at])
    if at < len(arguments):
        scaling(arguments[at + 1:])
