#!/usr/bin/env bash
# Installs the wheel that the build made into a fresh virtual environment
# (no system site packages; setuptools taken out of it, and no wheel package
# in it), offline, with the line of docs/building.md, then calls the module and runs the
# Python example from a folder outside the repository, with a bare
# environment: no TRN46CE_LIBRARY, LD_LIBRARY_PATH or PYTHONPATH. Its texts
# must be the OpenSSL command line's.
# Usage: check-wheel.sh PYTHON WHEEL SOURCE_DIR
set -euo pipefail
python=$1 wheel=$2 source=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bare() { env -i PATH=/usr/bin:/bin HOME="$work/home" LANG=C.UTF-8 "$@"; }

bare "$python" -m venv "$work/venv"
bare "$work/venv/bin/python" -m pip uninstall --quiet --yes setuptools 2>/dev/null || true
for package in setuptools wheel; do
    if bare "$work/venv/bin/python" -c "import $package" 2>/dev/null; then
        echo "FAILED: the environment still has $package"; exit 1
    fi
done
# The guide's line (docs/building.md), as written, from a folder laid out as the repository,
# with the environment's pip first on the PATH (as after activating it).
line="pip install --no-index build/native/python/$(basename "$wheel")"
grep -qxF -- "$line" "$source/docs/building.md" || { echo "FAILED: not in docs/building.md: $line"; exit 1; }
mkdir -p "$work/tree/build/native"
ln -s "$(dirname "$wheel")" "$work/tree/build/native/python"
(cd "$work/tree" && env -i PATH="$work/venv/bin:/usr/bin:/bin" HOME="$work/home" LANG=C.UTF-8 \
    bash -c "$line" >/dev/null)
cd "$work"

mkdir run
cd run
cp "$source/tests/data/rsa2048.der" "$source/samples/sample-bundle.p12" .
bare ../venv/bin/python - <<'PYTHON'
import os, sys, trn46ce
here = os.path.dirname(trn46ce.__file__)
assert here.startswith(sys.prefix), "the module came from " + here
assert trn46ce._load()._name == os.path.join(here, "libTRN46CE.so.1"), trn46ce._library._name
certificates, _ = trn46ce.pkcs12(open("sample-bundle.p12", "rb").read(), "demo-password")
open("certificates.pem", "w", newline="").write(certificates)
PYTHON
bare ../venv/bin/python "$source/examples/python/convert_der.py" rsa2048.der out.pem
openssl x509 -inform DER -in rsa2048.der | cmp - out.pem
openssl pkcs12 -legacy -nokeys -in sample-bundle.p12 -passin pass:demo-password | cmp - certificates.pem
echo "ok: the wheel installs offline into a bare environment, and the module and the example convert with it"
