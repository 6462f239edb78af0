#!/usr/bin/env python3
"""The file-free exports called from Python, through ctypes directly and
through the project's binding (bindings/python), beside Python
cryptography doing the same conversions, in one process: rounds of every
benchmark in random order, the median time of a call of each written as
JSON in the form of Google Benchmark's results, for report.py.
Certificates of 0.5, 1, 8 and 64 KB; the modern bundle.

    python_bench.py LIBRARY DATADIR OUT.json [ROUNDS]
"""
import ctypes
import json
import os
import random
import statistics
import sys
import time

from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.serialization import pkcs12

CALLS_PER_ROUND = 200


SIZES = ("0.5k", "1k", "8k", "64k")


def main(library_path, data, out, rounds):
    os.environ["TRN46CE_LIBRARY"] = library_path
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bindings", "python"))
    import trn46ce

    library = ctypes.CDLL(library_path)
    der_to_pem_ex = library.QVIKE_DerToPemEx
    der_to_pem_ex.argtypes = [ctypes.c_char_p, ctypes.c_int32, ctypes.c_char_p, ctypes.c_int32,
                              ctypes.POINTER(ctypes.c_int32)]
    pkcs12_ex = library.QVIKE_Pkcs12Ex
    pkcs12_ex.argtypes = [ctypes.c_char_p, ctypes.c_int32, ctypes.c_char_p, ctypes.c_int32,
                          ctypes.c_char_p, ctypes.c_int32, ctypes.POINTER(ctypes.c_int32),
                          ctypes.c_char_p, ctypes.c_int32, ctypes.POINTER(ctypes.c_int32)]
    ders = {}
    for size in SIZES:
        with open(f"{data}/der-{size}.der", "rb") as file:
            ders[size] = file.read()
    with open(f"{data}/modern-1.p12", "rb") as file:
        bundle = file.read()
    with open(f"{data}/password.txt", "rb") as file:
        password = file.read()

    pem = ctypes.create_string_buffer(1 << 20)
    certs = ctypes.create_string_buffer(65536)
    full = ctypes.create_string_buffer(65536)
    length = ctypes.c_int32()
    full_length = ctypes.c_int32()

    def ours_der(der):
        def call():
            if der_to_pem_ex(der, len(der), pem, len(pem), ctypes.byref(length)) != 0:
                raise RuntimeError("QVIKE_DerToPemEx failed")
            return pem[:length.value]
        return call

    def binding_der(der):
        return lambda: trn46ce.der_to_pem(der)

    def theirs_der(der):
        return lambda: x509.load_der_x509_certificate(der).public_bytes(serialization.Encoding.PEM)

    def ours_pkcs12():
        if pkcs12_ex(bundle, len(bundle), password, len(password), certs, len(certs), ctypes.byref(length),
                     full, len(full), ctypes.byref(full_length)) != 0:
            raise RuntimeError("QVIKE_Pkcs12Ex failed")
        return certs.raw[:length.value], full.raw[:full_length.value]

    def theirs_pkcs12():
        key, certificate, others = pkcs12.load_key_and_certificates(bundle, password)
        texts = b"".join(c.public_bytes(serialization.Encoding.PEM) for c in [certificate, *others])
        return texts, texts + key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                                serialization.BestAvailableEncryption(password))

    benchmarks = {
        "Pkcs12/python-ex/modern-1": ours_pkcs12,
        "Pkcs12/python-cryptography/modern-1": theirs_pkcs12,
    }
    for size, der in ders.items():
        # The same PEM text of the certificate from all three.
        if not ours_der(der)() == theirs_der(der)() == binding_der(der)().encode():
            raise RuntimeError(f"the PEM texts of the {size} certificate differ")
        benchmarks[f"DerToPem/python-ex/{size}"] = ours_der(der)
        benchmarks[f"DerToPem/python-binding/{size}"] = binding_der(der)
        benchmarks[f"DerToPem/python-cryptography/{size}"] = theirs_der(der)
    times = {name: [] for name in benchmarks}
    for _ in range(rounds):
        for name in random.sample(list(benchmarks), len(benchmarks)):
            call = benchmarks[name]
            calls = CALLS_PER_ROUND if "DerToPem" in name else CALLS_PER_ROUND // 20
            if name.endswith("/64k"):
                calls //= 10
            start = time.perf_counter()
            for _ in range(calls):
                call()
            times[name].append((time.perf_counter() - start) / calls)
    results = [{"run_name": name, "aggregate_name": "median", "real_time": statistics.median(values) * 1e9}
               for name, values in times.items()]
    with open(out, "w") as file:
        json.dump({"benchmarks": results}, file)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else 9)
