#!/usr/bin/env python3
"""Prints one named table, in Markdown, from the JSON results of the
benchmark programs: the median of each benchmark and the ratios that
matter, computed here, side by side. scripts/bench.sh keeps each table
under its name for the docs.
    report.py TABLE RESULTS.json...
TABLE is one of the names in TABLES below."""
import json
import sys


def load(paths):
    """The medians (µs) of Google Benchmark's and python_bench.py's results,
    the derivations a call of the benchmarks that count them, and the
    throughput points of scaling_bench and python_scaling.py."""
    medians, derivations, throughput = {}, {}, []
    for path in paths:
        with open(path) as results:
            found = json.load(results)
        for run in found.get("benchmarks", []):
            if run.get("aggregate_name") == "median":
                medians[run["run_name"]] = run["real_time"] / 1e3  # ns -> µs
                if "derivations_per_call" in run:
                    derivations[run["run_name"]] = run["derivations_per_call"]
        throughput += found.get("results", [])
    return medians, derivations, throughput


def multiple(value):
    """A ratio with the digits that mean something at its size."""
    return f"{value:.2f}x" if value < 10 else f"{value:,.1f}x" if value < 100 else f"{value:,.0f}x"


def kilobytes(size):
    return f"{size[:-1]} KB"


class Table:
    """Rows of a benchmark, its median and what it is compared with."""

    def __init__(self, medians, derivations):
        self.t = medians
        self.derivations = derivations
        self.rows = []

    def row(self, label, name, note=""):
        self.rows.append((label, f"{self.t[name]:,.1f}", note))

    def faster(self, ours, theirs, label):
        return f"{multiple(self.t[theirs] / self.t[ours])} faster than {label} ({self.t[theirs]:,.1f} µs)"

    def ratio(self, ours, theirs, label):
        return f"{multiple(self.t[ours] / self.t[theirs])} {label} ({self.t[theirs]:,.1f} µs)"

    def derivation_count(self, name):
        return f"{self.derivations[name]:.0f} key derivations a call"

    def print(self):
        print("| benchmark | median µs | compared |")
        print("|---|---:|---|")
        for label, value, note in self.rows:
            print(f"| {label} | {value} | {note} |")


def original_exports(table):
    table.row("`QVIKE_DerToPem`, real runner, 900-byte certificate", "DerToPem/real/1k",
              table.faster("DerToPem/real/1k", "DerToPem/openssl-cli/1k", "`openssl x509 -inform DER`"))
    table.row("`QVIKE_DerToPem`, real runner, 8 KB certificate", "DerToPem/real/8k",
              table.faster("DerToPem/real/8k", "DerToPem/openssl-cli/8k", "`openssl x509`"))
    table.row("`QVIKE_Pkcs12`, modern bundle with a password", "Pkcs12/real/modern-1",
              table.faster("Pkcs12/real/modern-1", "Pkcs12/openssl-cli/modern-1", "the two `openssl pkcs12` runs")
              + "; " + table.derivation_count("Pkcs12/real/modern-1"))
    table.row("`QVIKE_Pkcs12`, modern bundle, no password", "Pkcs12/real/modern-nopass")
    table.row("`QVIKE_Pkcs12`, legacy bundle (3DES, RC2-40)", "Pkcs12/real/legacy")
    for kind, export in (("DerToPem", "QVIKE_DerToPem"), ("Pkcs12", "QVIKE_Pkcs12")):
        table.row(f"`{export}`, fixed-output runner", f"{kind}/own-cost/library",
                  table.ratio(f"{kind}/own-cost/library", f"{kind}/own-cost/stdio-floor",
                              "the same file operations done with plain stdio"))
    lock, call = "DerToPem/own-cost/call-lock", "DerToPem/own-cost/library"
    share = 100 * table.t[lock] / (table.t[call] - table.t[lock])
    table.row("the call lock alone (both queues joined and left: the lock file made, locked and removed)", lock,
              f"{share:.0f}% of a fixed-output `QVIKE_DerToPem` call without it")


def ex_der_to_pem(table):
    for size, label in (("0.5k", "0.5 KB certificate (EC P-256)"), ("1k", "900-byte certificate"),
                        ("8k", "8 KB certificate"), ("64k", "64 KB certificate")):
        ours, theirs = f"DerToPem/ex/{size}", f"DerToPem/python-cryptography/{size}"
        note = table.ratio(ours, theirs, "Python cryptography's `load_der_x509_certificate` + `public_bytes`")
        note += "; " + table.ratio(ours, f"DerToPem/libcrypto-host/{size}",
                                   "a C host's `d2i_X509` + `PEM_write_bio_X509`, its key undecoded")
        if size == "1k":
            note += "; " + table.ratio(ours, "DerToPem/real/1k", "`QVIKE_DerToPem`")
        table.row(f"`QVIKE_DerToPemEx`, {label}", ours, note)
    for size in ("0.5k", "1k", "8k", "64k"):
        table.row(f"`trn46ce.der_to_pem` (the binding), {kilobytes(size)}", f"DerToPem/python-binding/{size}",
                  table.ratio(f"DerToPem/python-binding/{size}", f"DerToPem/ex/{size}", "the call from C"))
    for size in ("0.5k", "1k", "8k", "64k"):
        table.row(f"`QVIKE_DerToPemEx` through ctypes directly, {kilobytes(size)}", f"DerToPem/python-ex/{size}",
                  table.ratio(f"DerToPem/python-ex/{size}", f"DerToPem/ex/{size}", "the call from C"))


def ex_pkcs12(table):
    ours = "Pkcs12/ex/modern-1"
    table.row("`QVIKE_Pkcs12Ex`, modern bundle with a password", ours,
              table.ratio(ours, "Pkcs12/real/modern-1", "`QVIKE_Pkcs12`") + "; "
              + table.ratio(ours, "Pkcs12/libcrypto-host/modern-1",
                            "a C host on libcrypto, `PKCS12_parse` and a PKCS#8 PEM write") + "; "
              + table.derivation_count(ours))
    table.row("`QVIKE_Pkcs12Ex`, the certificates alone", "Pkcs12/ex/modern-1-certificates",
              table.derivation_count("Pkcs12/ex/modern-1-certificates"))
    table.row("`QVIKE_Pkcs12Ex`, modern bundle, no password", "Pkcs12/ex/modern-nopass")
    table.row("`QVIKE_Pkcs12Ex`, bundle of 5 certificates", "Pkcs12/ex/modern-5",
              table.ratio("Pkcs12/ex/modern-5", ours, "one certificate"))
    table.row("a C host on libcrypto, `PKCS12_parse` and a PKCS#8 PEM write", "Pkcs12/libcrypto-host/modern-1",
              table.derivation_count("Pkcs12/libcrypto-host/modern-1"))
    table.row("`QVIKE_Pkcs12Ex` from Python (ctypes)", "Pkcs12/python-ex/modern-1",
              table.ratio("Pkcs12/python-ex/modern-1", "Pkcs12/python-cryptography/modern-1",
                          "Python cryptography's `load_key_and_certificates` + serialisation"))


def scrypt(table):
    modern = "Pkcs12/ex/modern-1"
    for bundle, label in (("scrypt", "bundle under scrypt (N 16384, r 8, p 1), SHA-256 MAC"),
                          ("scrypt-cap", "the same at the scrypt cap (p 8)"),
                          ("scrypt-mac", "scrypt with a SHA-512 MAC of 1,000,000 iterations")):
        name = f"Pkcs12/ex/{bundle}"
        table.row(f"`QVIKE_Pkcs12Ex`, {label}", name,
                  table.ratio(name, modern, "the modern bundle under PBKDF2") + "; "
                  + table.derivation_count(name))
    table.row("`QVIKE_Pkcs12`, bundle under scrypt", "Pkcs12/real/scrypt",
              table.ratio("Pkcs12/real/scrypt", "Pkcs12/real/modern-1", "`QVIKE_Pkcs12` on the modern bundle"))


def size(table):
    for kb in ("2k", "4k", "6k", "8k"):
        name = f"DerToPem/real/{kb}"
        table.row(f"`QVIKE_DerToPem`, {kilobytes(kb)} certificate", name,
                  table.ratio(name, "DerToPem/real/1k", "the 900-byte one"))
    for count in range(2, 6):
        name = f"Pkcs12/real/modern-{count}"
        table.row(f"`QVIKE_Pkcs12`, bundle of {count} certificates", name,
                  table.ratio(name, "Pkcs12/real/modern-1", "one with a single certificate"))


# What each series of the throughput programs measures.
SERIES = {
    "DerToPemEx/1k": "`QVIKE_DerToPemEx`, 1 KB, threads",
    "libcrypto-host/DerToPem/1k": "a C host on libcrypto, `d2i_X509` on the default context (its key decoded)"
                                  " + PEM write, threads",
    "python-cryptography/DerToPem/1k": "Python cryptography, 1 KB, processes",
    "Pkcs12Ex/modern-1": "`QVIKE_Pkcs12Ex`, modern bundle, threads",
    "libcrypto-host/Pkcs12/modern-1": "a C host on libcrypto, `PKCS12_parse` + PEM writes, threads",
    "python-cryptography/Pkcs12/modern-1": "Python cryptography, modern bundle, processes",
}


def scaling(results):
    """Calls a second by thread (or process) count and the multiple of one
    thread's, beside the 0.75 x threads mark."""
    counts = sorted({r["threads"] for r in results})
    names = list(dict.fromkeys(r["name"] for r in results))
    print("| calls/s (x one thread's) | " + " | ".join(f"{n}" for n in counts) + " |")
    print("|---|" + "---:|" * len(counts))
    for name in names:
        cells = {r["threads"]: r for r in results if r["name"] == name}
        print(f"| {SERIES.get(name, name)} | " + " | ".join(
            f"{cells[n]['calls_per_second']:,.0f} ({cells[n]['scaling']:.1f}x)" if n in cells else ""
            for n in counts) + " |")
    print(f"| 0.75 x the threads | " + " | ".join(f"{0.75 * n:.2f}x" for n in counts) + " |")


TABLES = {
    "original-exports": original_exports,
    "ex-der-to-pem": ex_der_to_pem,
    "ex-pkcs12": ex_pkcs12,
    "scrypt": scrypt,
    "size": size,
}


def main(name, paths):
    medians, derivations, throughput = load(paths)
    if name == "scaling":
        scaling(throughput)
    elif name in TABLES:
        table = Table(medians, derivations)
        TABLES[name](table)
        table.print()
    else:
        sys.exit(f"report.py: no table '{name}' (scaling, {', '.join(TABLES)})")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
