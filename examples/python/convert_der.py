"""Converts one DER certificate file to a PEM file with the trn46ce module.

    python3 convert_der.py CERT.der CERT.pem

From the repository's folder, with the module from bindings/python and the
kit installed to /opt/trn46ce:
    $ PYTHONPATH=bindings/python TRN46CE_LIBRARY=/opt/trn46ce/lib/libTRN46CE.so.1 python3 examples/python/convert_der.py samples/sample-cert.der build/cert-python.pem
"""
import sys

import trn46ce


def main(argv):
    if len(argv) != 3:
        print("usage: convert_der.py CERT.der CERT.pem", file=sys.stderr)
        return 2
    with open(argv[1], "rb") as file:
        der = file.read()
    try:
        pem = trn46ce.der_to_pem(der)
    except trn46ce.Error as error:
        print("%s: %s" % (argv[1], error), file=sys.stderr)
        return 1
    with open(argv[2], "w", encoding="utf-8", newline="") as file:
        file.write(pem)
    print("%s: %d characters of PEM text" % (argv[2], len(pem)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
