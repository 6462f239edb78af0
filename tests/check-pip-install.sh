#!/usr/bin/env bash
# Installs the Python module with pip from a copy of bindings/python, offline
# (--no-build-isolation --no-index: setuptools and wheel from the system),
# and runs the Python example with it; the library found through the
# system's search (LD_LIBRARY_PATH). The PEM text must be the OpenSSL
# command line's.
# Usage: check-pip-install.sh PYTHON SOURCE_DIR LIBRARY
set -euo pipefail
python=$1
source=$2
library=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$source/bindings/python" "$work/checkout"   # pip builds in the folder it is given
"$python" -m pip install --quiet --no-build-isolation --no-index --target "$work/site" "$work/checkout" 2>/dev/null

mkdir "$work/run"
cd "$work/run"
where=$(PYTHONPATH=$work/site "$python" -c 'import trn46ce; print(trn46ce.__file__)')
[ "$where" = "$work/site/trn46ce/__init__.py" ] || { echo "FAILED: the module came from $where"; exit 1; }
PYTHONPATH=$work/site LD_LIBRARY_PATH=$(dirname "$library") \
    "$python" "$source/examples/python/convert_der.py" "$source/tests/data/rsa2048.der" out.pem
openssl x509 -inform DER -in "$source/tests/data/rsa2048.der" -out "$work/expected.pem"
cmp out.pem "$work/expected.pem"
echo "ok: pip installed the module, and the example converts with it"
