#!/usr/bin/env bash
# Cross-builds the Windows DLLs and programs and runs their tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/setup-windows.sh
bash scripts/build-libcrypto-windows.sh

# Wine keeps its own prefix under build/, made once; no debug chatter.
export WINEPREFIX=$PWD/build/windows-x86-wine
export WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "test-windows: making the Wine prefix $WINEPREFIX"
    wineboot --init >/dev/null 2>&1
    wineserver -w
fi

cmake --preset windows-x86 >/dev/null
# The test listing runs the programs under Wine: the server stays up for the
# build and the tests, with one program started first so that it is warm,
# and is stopped at the end.
wineserver -p
trap 'wineserver -k || true' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
cmake --build --preset windows-x86 --parallel "$(nproc)"
ctest --preset windows-x86 --parallel "$(nproc)"

# The package a host gets, and its debug information.
cpack --preset windows-x86 >/dev/null
bash tests/check-windows-package.sh build/windows-x86/TRN46CE-*-win32.zip \
    build/windows-x86/TRN46CE-*-win32-debug.zip build/windows-x86/tests/oracle

# Two more builds of the commit, in other folders: the same bytes.
bash scripts/check-reproducible.sh
