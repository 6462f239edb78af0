#!/usr/bin/env bash
# Makes the Windows ZIPs a host gets, from a checkout: the 32-bit package
# (x86, the windows-x86 preset) and its 64-bit sibling (x64, windows-x64),
# each with its ZIP of debug information. See --help.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    cat <<'TEXT'
Usage: bash scripts/make-windows-zips.sh [x86|x64]...
Makes the Windows ZIPs from this checkout: both when no architecture is
given. It installs what is missing (apt-get, as root or through sudo),
cross-builds libcrypto once (build/libcrypto-windows-ARCH), builds the
windows-ARCH preset and packs it. What it does goes to standard error;
standard output gets the path of each ZIP, one a line:
  build/windows-x86/TRN46CE-VERSION-win32.zip        the 32-bit package
  build/windows-x86/TRN46CE-VERSION-win32-debug.zip  its debug information
  build/windows-x64/TRN46CE-VERSION-win64.zip        the 64-bit package
  build/windows-x64/TRN46CE-VERSION-win64-debug.zip  its debug information
The tests of the build are run by scripts/test-windows.sh.
TEXT
}

for arch in "$@"; do
    case $arch in
        -h | --help) usage; exit 0 ;;
        x86 | x64) ;;
        *) echo "make-windows-zips: unknown architecture '$arch' (x86 or x64; see --help)" >&2; exit 2 ;;
    esac
done
[ $# -gt 0 ] || set -- x86 x64

# Standard output is for the ZIPs' paths alone.
exec 3>&1 1>&2
bash scripts/setup.sh
bash scripts/setup-windows.sh
export WINEDEBUG=-all
# The build lists each test program's tests by running it under Wine, in a
# prefix of the preset's kind; the server of the last one is stopped at the
# end, also on a failure.
unset WINEPREFIX
trap '[ -z "${WINEPREFIX:-}" ] || wineserver -k 2>/dev/null || true' EXIT

zips() {  # x86|x64
    local arch=$1 preset=windows-$1 winearch
    case $arch in
        x86) winearch=win32 ;;
        x64) winearch=win64 ;;
    esac
    bash scripts/build-libcrypto-windows.sh "$arch"

    # Wine keeps a prefix of each kind under build/, made once. With 64-bit
    # Wine installed, a prefix is 64-bit unless WINEARCH says otherwise.
    export WINEPREFIX=$PWD/build/$preset-wine
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "make-windows-zips: making the $winearch Wine prefix $WINEPREFIX"
        WINEARCH=$winearch wineboot --init >/dev/null 2>&1
        wineserver -w
    fi
    if ! grep -qx "#arch=$winearch" "$WINEPREFIX/system.reg"; then
        echo "make-windows-zips: $WINEPREFIX is no $winearch prefix; remove it to have it made anew" >&2
        exit 1
    fi

    cmake --preset "$preset" >/dev/null
    # The server stays up for the build, with one program started first so
    # that it is warm. One that is already running serves too.
    wineserver -p || true
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
    cmake --build --preset "$preset" --parallel "$(nproc)"
    cpack --preset "$preset" >/dev/null
    local package
    package=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "build/$preset/CPackConfig.cmake")
    for zip in "build/$preset/$package.zip" "build/$preset/$package-debug.zip"; do
        [ -f "$zip" ] || { echo "make-windows-zips: cpack made no $zip" >&2; exit 1; }
        echo "$zip" >&3
    done
    wineserver -k 2>/dev/null || true
}

for arch in "$@"; do
    zips "$arch"
done
