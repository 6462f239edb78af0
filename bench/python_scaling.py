#!/usr/bin/env python3
"""Python cryptography's throughput in 1, 2, 4, 8 and all cores' worth (up
to 15, of the cores this process may run on: taskset narrows them) of
processes, each converting in a loop for a fixed time: the same
certificate and bundle as scaling_bench. Prints one JSON object in the form
scaling_bench prints.

    python_scaling.py DATADIR SECONDS_PER_POINT
"""
import json
import multiprocessing
import os
import sys
import time

from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.serialization import pkcs12


def convert_certificate(der):
    x509.load_der_x509_certificate(der).public_bytes(serialization.Encoding.PEM)


def split_bundle(bundle, password):
    key, certificate, others = pkcs12.load_key_and_certificates(bundle, password)
    texts = b"".join(c.public_bytes(serialization.Encoding.PEM) for c in [certificate, *others])
    texts + key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                              serialization.BestAvailableEncryption(password))


def worker(name, arguments, start, seconds, counts, index):
    call = {"certificate": convert_certificate, "bundle": split_bundle}[name]
    call(*arguments)
    while time.time() < start:
        time.sleep(0.001)
    made = 0
    while time.time() < start + seconds:
        call(*arguments)
        made += 1
    counts[index] = made


def throughput(name, arguments, processes, seconds):
    counts = multiprocessing.Array("l", processes)
    start = time.time() + 0.5  # every process started and warm first
    workers = [multiprocessing.Process(target=worker, args=(name, arguments, start, seconds, counts, i))
               for i in range(processes)]
    for process in workers:
        process.start()
    for process in workers:
        process.join()
    return sum(counts) / seconds


def main(data, seconds):
    cores = min(15, len(os.sched_getaffinity(0)))  # the cores it may run on: taskset narrows them
    counts = [n for n in (1, 2, 4, 8) if n < cores] + [cores]
    with open(f"{data}/der-1k.der", "rb") as file:
        der = file.read()
    with open(f"{data}/modern-1.p12", "rb") as file:
        bundle = file.read()
    with open(f"{data}/password.txt", "rb") as file:
        password = file.read()
    results = []
    for label, name, arguments in (("python-cryptography/DerToPem/1k", "certificate", (der,)),
                                   ("python-cryptography/Pkcs12/modern-1", "bundle", (bundle, password))):
        single = None
        for processes in counts:
            rate = throughput(name, arguments, processes, seconds)
            single = single or rate
            results.append({"name": label, "threads": processes, "calls_per_second": rate,
                            "scaling": rate / single})
    print(json.dumps({"cores": cores, "results": results}))


if __name__ == "__main__":
    main(sys.argv[1], float(sys.argv[2]) if len(sys.argv) > 2 else 1.0)
