#!/usr/bin/env bash
# Sets up the machine, then configures and builds the native preset.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native --parallel "$(nproc)"
