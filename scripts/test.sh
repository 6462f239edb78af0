#!/usr/bin/env bash
# Builds everything and runs every test: the native build first, then the
# Windows DLLs cross-built and tested under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
ctest --preset native --parallel "$(nproc)"
bash scripts/test-windows.sh
