#!/usr/bin/env bash
# Cross-builds the Windows DLLs and programs and runs their tests under Wine:
# the 32-bit package (x86, the windows-x86 preset) and its 64-bit sibling for
# 64-bit hosts (x64, the windows-x64 preset); checks the ZIPs that the
# release script makes, and the release script itself in a fresh copy.
# Usage: test-windows.sh [x86|x64]   (both when none is given)
set -euo pipefail
cd "$(dirname "$0")/.."
export WINEDEBUG=-all
# Each suite sets its own prefix, of its own kind (whatever WINEARCH says
# outside); the server of the last one is stopped at the end, also on a
# failure.
unset WINEPREFIX WINEARCH
trap '[ -z "${WINEPREFIX:-}" ] || wineserver -k 2>/dev/null || true' EXIT

suite() {  # x86|x64
    local arch=$1 preset=windows-$1 zips winearch
    case $arch in
        x86) winearch=win32 ;;
        x64) winearch=win64 ;;
        *) echo "test-windows: unknown architecture '$arch' (x86 or x64)" >&2; exit 2 ;;
    esac
    # Set-up, libcrypto and the ZIPs, as a host's are made.
    zips=$(bash scripts/make-windows-zips.sh "$arch")

    # Wine keeps a prefix of each kind under build/, made once. With 64-bit
    # Wine installed, a prefix is 64-bit unless WINEARCH says otherwise.
    export WINEPREFIX=$PWD/build/$preset-wine
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "test-windows: making the $winearch Wine prefix $WINEPREFIX"
        WINEARCH=$winearch wineboot --init >/dev/null 2>&1
        wineserver -w
    fi
    if ! grep -qx "#arch=$winearch" "$WINEPREFIX/system.reg"; then
        echo "test-windows: $WINEPREFIX is no $winearch prefix; remove it to have it made anew" >&2
        exit 1
    fi

    # The build lists each test program's tests by running it under Wine.
    # The server stays up for the build and the tests, with one program
    # started first so that Wine's own services are not started by a test
    # (they would hold its output open, and CTest would wait for them); it
    # is stopped at the end.
    cmake --preset "$preset" >/dev/null
    wineserver -p || true
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
    cmake --build --preset "$preset" --parallel "$(nproc)"
    ctest --preset "$preset" --parallel "$(nproc)"

    # The package a host gets, and its debug information.
    bash tests/check-windows-package.sh $zips "build/$preset/tests/oracle"
    wineserver -k 2>/dev/null || true
}

[ $# -gt 0 ] || set -- x86 x64
for arch in "$@"; do
    suite "$arch"
done

case " $* " in
    *" x86 "*)
        # The release script as a vendor runs it, unsigned and signed, in a
        # fresh copy of the tree.
        bash tests/check-release-script.sh "$PWD/build/windows-x86-wine" build/windows-x86/tests/oracle
        # Two more builds of the commit, in other folders: the same bytes of
        # the 32-bit package.
        bash scripts/check-reproducible.sh ;;
esac
