#!/usr/bin/env bash
# The mutation pass: see scripts/mutate.py for what it does and its options.
# It copies the tree to a temporary folder and builds it there, so it leaves
# the checkout and its build folders alone. Not part of scripts/test.sh: a
# full pass takes a quarter of an hour or more.
set -euo pipefail
exec python3 "$(dirname "$0")/mutate.py" "$@"
