#!/usr/bin/env bash
# What the guides state that the code decides, held to the code:
# - the Python lines of docs/building.md run as they stand, from the
#   repository's folder, with the module and the built library, and give
#   the OpenSSL command line's text of the sample certificate (the sample
#   bundle opens with the password they give);
# - the longest password that docs/command-line.md and the manual page give
#   is the header's QVIKE_MAX_PASSWORD, as the preprocessor reads it;
# - docs/tests.md's count of mutants is the number in scripts/mutate.py's
#   table.
# Usage: check-docs.sh SOURCE_DIR LIBRARY
set -euo pipefail
source=$(realpath "$1") library=$(realpath "$2")
. "$source/tests/checks.sh"
cd "$source"

python_lines=$(awk '/^```python$/ { inside = 1; next } /^```$/ && inside { exit } inside' docs/building.md)
if shown=$(PYTHONPATH=$source/bindings/python TRN46CE_LIBRARY=$library python3 -c "$python_lines
print(pem, end='')" 2>&1); then
    check "docs/building.md's Python lines convert the sample certificate" "$shown" \
        "$(openssl x509 -inform DER -in samples/sample-cert.der)"
else
    fail "docs/building.md's Python lines fail"
    sed 's/^/  /' <<<"$shown"
fi

limit=$(cc -dM -E include/trn46ce.h | awk '$2 == "QVIKE_MAX_PASSWORD" { print $3 }')
stated=$(tr '\n' ' ' <docs/command-line.md | grep -o 'The password is one line of at most [0-9]* bytes' | grep -o '[0-9]*' || true)
check "docs/command-line.md's longest password is QVIKE_MAX_PASSWORD ($limit)" "$stated" "$limit"
stated=$(tr '\n' ' ' <tools/trn46ce.1 | grep -o 'The password is one line of at most [0-9]* bytes' | grep -o '[0-9]*' || true)
check "the manual page's longest password is QVIKE_MAX_PASSWORD ($limit)" "$stated" "$limit"

mutants=$(python3 scripts/mutate.py --list | grep -vc '^ ')
stated=$(tr '\n' ' ' <docs/tests.md | grep -o 'The table has [0-9]* mutants' | grep -o '[0-9]*' || true)
check "docs/tests.md's count of mutants is scripts/mutate.py's ($mutants)" "$stated" "$mutants"

[ "$failures" -eq 0 ] && echo "the guides hold" || { echo "$failures checks failed"; exit 1; }
