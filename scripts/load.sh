#!/usr/bin/env bash
# 100,000 consecutive calls of each conversion in one process (CALLS to
# change it): no file descriptor left open, resident memory flat, no file
# left behind. About 10 minutes; the test run makes a short version of it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >/dev/null
TRN46_LOAD_CALLS=${CALLS:-100000} build/native/bin/load_tests
