#!/usr/bin/env bash
# The main job: builds the libraries, converts the sample DER certificate to
# PEM text through QVIKE_DerToPem, and splits the sample PKCS#12 bundle
# through QVIKE_Pkcs12, printing every result.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >/dev/null
tool=build/native/bin/trn46ce
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== samples/sample-cert.der through QVIKE_DerToPemEx (trn46ce der2pem):"
"$tool" der2pem samples/sample-cert.der

# "demo-password" is the sample bundle's demonstration password.
echo
echo "== samples/sample-bundle.p12 through QVIKE_Pkcs12Ex (trn46ce pkcs12), the certificates:"
printf 'demo-password\n' | "$tool" pkcs12 samples/sample-bundle.p12 --password-stdin \
    --certs "$work/certs.pem" --full "$work/full.pem"
cat "$work/certs.pem"
echo
echo "== the certificates and the private key (encrypted under the same password):"
cat "$work/full.pem"
