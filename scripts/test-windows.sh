#!/usr/bin/env bash
# Cross-builds the Windows DLLs and programs and runs their tests under Wine:
# the 32-bit package (x86, the windows-x86 preset) and its 64-bit sibling for
# 64-bit hosts (x64, the windows-x64 preset).
# Usage: test-windows.sh [x86|x64]   (both when none is given)
set -euo pipefail
cd "$(dirname "$0")/.."
export WINEDEBUG=-all
# Each suite sets its own prefix (the one the build of the ZIPs made); the
# server of the last one is stopped at the end, also on a failure.
unset WINEPREFIX
trap '[ -z "${WINEPREFIX:-}" ] || wineserver -k 2>/dev/null || true' EXIT

suite() {  # x86|x64
    local arch=$1 preset=windows-$1 zips
    case $arch in
        x86 | x64) ;;
        *) echo "test-windows: unknown architecture '$arch' (x86 or x64)" >&2; exit 2 ;;
    esac
    # Set-up, libcrypto, the build and the ZIPs, as a host's are made.
    zips=$(bash scripts/make-windows-zips.sh "$arch")

    # The server stays up for the tests, with one program started first so
    # that Wine's own services are not started by a test (they would hold
    # its output open, and CTest would wait for them); it is stopped at the
    # end.
    export WINEPREFIX=$PWD/build/$preset-wine
    wineserver -p || true
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
    ctest --preset "$preset" --parallel "$(nproc)"

    # The package a host gets, and its debug information.
    bash tests/check-windows-package.sh $zips "build/$preset/tests/oracle"
    wineserver -k 2>/dev/null || true
}

[ $# -gt 0 ] || set -- x86 x64
for arch in "$@"; do
    suite "$arch"
done

# Two more builds of the commit, in other folders: the same bytes of the
# 32-bit package.
case " $* " in
    *" x86 "*) bash scripts/check-reproducible.sh ;;
esac
