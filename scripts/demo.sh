#!/usr/bin/env bash
# The main job: builds the libraries and converts the sample DER certificate
# to PEM text through TRN46CE, printing the result.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >/dev/null
echo "== samples/sample-cert.der through QVIKE_DerToPem:"
build/native/bin/trn46ce der2pem samples/sample-cert.der
