#!/usr/bin/env bash
# Cross-builds the Windows DLLs and programs and runs their tests under Wine:
# the 32-bit package (x86, the windows-x86 preset) and its 64-bit sibling for
# 64-bit hosts (x64, the windows-x64 preset).
# Usage: test-windows.sh [x86|x64]   (both when none is given)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/setup-windows.sh
export WINEDEBUG=-all
# Each suite sets its own prefix; the server of the last one is stopped at
# the end, also on a failure.
unset WINEPREFIX
trap '[ -z "${WINEPREFIX:-}" ] || wineserver -k 2>/dev/null || true' EXIT

suite() {  # x86|x64
    local arch=$1 preset=windows-$1 winearch
    case $arch in
        x86) winearch=win32 ;;
        x64) winearch=win64 ;;
        *) echo "test-windows: unknown architecture '$arch' (x86 or x64)" >&2; exit 2 ;;
    esac
    bash scripts/build-libcrypto-windows.sh "$arch"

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

    cmake --preset "$preset" >/dev/null
    # The test listing runs the programs under Wine: the server stays up for
    # the build and the tests, with one program started first so that it is
    # warm, and is stopped at the end. One that is already running (the
    # prefix's server stays up a while after its last program) serves too.
    wineserver -p || true
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
    cmake --build --preset "$preset" --parallel "$(nproc)"
    ctest --preset "$preset" --parallel "$(nproc)"

    # The package a host gets, and its debug information.
    cpack --preset "$preset" >/dev/null
    local package
    package=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "build/$preset/CPackConfig.cmake")
    bash tests/check-windows-package.sh "build/$preset/$package.zip" "build/$preset/$package-debug.zip" \
        "build/$preset/tests/oracle"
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
